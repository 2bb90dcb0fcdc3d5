// Every stream message has one model: what it writes is the exact body the other side expects,
// and reading it back gives the same value.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include "autobackup/auto_messages.h"
#include "base/json.h"
#include "platform/crypto.h"
#include "wire/chunk.h"
#include "wire/messages.h"

namespace pelicove {
namespace {

// The type of the message is hidden inside readsBack, which lets one array hold cases of many
// different message types.
struct MessageCase {
  const char* name;
  std::string got;
  std::string want;
  std::function<bool(const std::string&)> readsBack;
};

// Encodes the value at once and keeps the expected text beside it. T needs an equality operator
// for the way back.
template <class T>
MessageCase message(const char* name, const T& value, std::string want) {
  // The value is captured by copy, because the temporary passed in is gone by the time check()
  // calls this.
  return {name, json::encodeCompact(value), std::move(want), [value](const std::string& text) {
            auto back = json::decode<T>(text);
            return back.ok() && *back == value;
          }};
}

// Reads back the text that was produced, not the expected one, so a wrong layout and a failing
// round trip are reported separately.
void check(const MessageCase& c) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(c.got, c.want);
  EXPECT_TRUE(c.readsBack(c.got));
}

// The comparison is byte for byte, so key order counts. A receipt has its own order (id, name,
// bytes), while a control result is written as error, ok, transferId.
TEST(Messages, RepliesKeepTheirKeyOrderAndLeaveOutWhatIsEmpty) {
  // As long as a SHA-256 in hexadecimal, 64 digits.
  const std::string hash(64, 'a');
  // What counts as empty differs by message. A receipt drops an empty error but keeps "sha256":"".
  // A refused control result keeps "error":"", and only an accepted one drops it. A resume entry
  // drops an empty name but keeps offset 0 and completed false. Empty lists are written as [], not
  // left out. For the baseline result an empty refusal text means success.
  const MessageCase cases[] = {
      message("receipt accepted", receipt{"file-0001", "IMG (1).JPG", 12, hash, true, ""},
              R"({"id":"file-0001","name":"IMG (1).JPG","bytes":12,"sha256":")" + hash +
                  R"(","ok":true})"),
      message(
          "receipt refused", receipt{"file-0001", "IMG.JPG", 10, "", false, "size mismatch 10/12"},
          R"({"id":"file-0001","name":"IMG.JPG","bytes":10,"sha256":"","ok":false,"error":"size mismatch 10/12"})"),
      message("cancel accepted", controlResult{"transfer-01", true, ""},
              R"({"ok":true,"transferId":"transfer-01"})"),
      message("cancel refused", controlResult{"transfer-01", false, "transfer state not found"},
              R"({"error":"transfer state not found","ok":false,"transferId":"transfer-01"})"),
      message("refusal without a text", controlResult{"transfer-01", false, ""},
              R"({"error":"","ok":false,"transferId":"transfer-01"})"),
      message("chunk ack", chunkAck{"transfer-01", "file-0001", 4194304},
              R"({"transferId":"transfer-01","id":"file-0001","offset":4194304})"),
      message(
          "resume plan",
          resumePlan{"transfer-01", {{"file-0001", 5, true, "a.jpg"}, {"file-0002", 0, false, ""}}},
          R"({"transferId":"transfer-01","files":[{"id":"file-0001","offset":5,"completed":true,"name":"a.jpg"},{"id":"file-0002","offset":0,"completed":false}]})"),
      message("empty resume plan", resumePlan{"transfer-01", {}},
              R"({"transferId":"transfer-01","files":[]})"),
      message("sender status reply", okReply{true}, R"({"ok":true})"),
      message("register ack", autoRegisterAck{true, "lib-01", "iPhone", ""},
              R"({"ok":true,"libraryId":"lib-01","folderName":"iPhone"})"),
      message("register refused", autoRegisterAck{false, "", "", "bad secret"},
              R"({"ok":false,"error":"bad secret"})"),
      message("baseline stored", autoBaselineResult::refusedWith(""), R"({"ok":true})"),
      message("baseline refused", autoBaselineResult::refusedWith("unknown iPhone"),
              R"({"error":"unknown iPhone","ok":false})"),
      message("baseline page", autoBaselinePageBody{{"k1", "k2"}, 2, true},
              R"({"keys":["k1","k2"],"nextOffset":2,"done":true})"),
      message("empty baseline page", autoBaselinePageBody{{}, 0, false},
              R"({"keys":[],"nextOffset":0,"done":false})"),
      message("status reply", autoStatusReply{{"k1"}}, R"({"completedAssetKeys":["k1"]})"),
      message("empty status reply", autoStatusReply{}, R"({"completedAssetKeys":[]})"),
  };
  for (const auto& c : cases) check(c);
}

// The entries below differ in the optional fields they fill, so that each manifest shows which
// keys appear and which vanish.
TEST(Messages, SenderBodiesCarryOnlyWhatTheirKindNeeds) {
  fileMeta photo{"file-0001", "IMG.JPG", 10, "image/jpeg", "ab", "", 0, 0, false};
  // Size 0 is still written, as an empty file is a valid entry, while the empty type and hash
  // disappear.
  fileMeta bare{"file-0002", "b.mov", 0, "", "", "", 0, 0, false};
  // With an asset key set, component number 0 is written along with the count of 2. The entries
  // without a key show neither, so 0 alone does not decide whether the number is left out.
  fileMeta component{"file-0003", "c.heic", 3, "image/heic", "", "key-1", 0, 2, false};
  // Size -1 goes out unchanged together with "streaming":true; in the other entries a false
  // streaming flag is omitted.
  fileMeta streaming{"file-0004", "d.mov", -1, "", "", "", 0, 0, true};
  // A manual manifest omits kind, device and library altogether, but an automatic one writes
  // deviceName even when it is empty. File finish is the reverse of a file entry: it keeps an
  // empty sha256 and drops a size of 0.
  const MessageCase cases[] = {
      message(
          "manual manifest", manifest{"transfer-01", {photo, bare}, "", "", "", ""},
          R"({"transferId":"transfer-01","files":[{"id":"file-0001","name":"IMG.JPG","size":10,"mime":"image/jpeg","sha256":"ab"},{"id":"file-0002","name":"b.mov","size":0}]})"),
      message(
          "automatic manifest",
          manifest{"transfer-02", {component}, "automatic", "device-01", "", "lib-01"},
          R"({"transferId":"transfer-02","files":[{"id":"file-0003","name":"c.heic","size":3,"mime":"image/heic","assetKey":"key-1","assetComponent":0,"assetComponentCount":2}],"kind":"automatic","deviceId":"device-01","deviceName":"","libraryId":"lib-01"})"),
      message(
          "streaming entry", manifest{"transfer-03", {streaming}, "", "", "", ""},
          R"({"transferId":"transfer-03","files":[{"id":"file-0004","name":"d.mov","size":-1,"streaming":true}]})"),
      message("file begin", fileBegin{"transfer-01", "file-0001", 7},
              R"({"transferId":"transfer-01","id":"file-0001","offset":7})"),
      message("file finish", fileFinish{"transfer-01", "file-0001", "ab", 0},
              R"({"transferId":"transfer-01","id":"file-0001","sha256":"ab"})"),
      message("file finish with size", fileFinish{"transfer-01", "file-0001", "", 12},
              R"({"transferId":"transfer-01","id":"file-0001","sha256":"","size":12})"),
      message("cancel or pause", cancelMessage{"transfer-01"}, R"({"transferId":"transfer-01"})"),
      message("sender status", senderStatusMessage{"transfer-01", "preparing", 3},
              R"({"transferId":"transfer-01","state":"preparing","fileCount":3})"),
      message("register", autoRegister{"device-01", "Phone", "c2VjcmV0"},
              R"({"deviceId":"device-01","deviceName":"Phone","sharedSecret":"c2VjcmV0"})"),
      message(
          "baseline chunk", autoBaselineChunk{"device-01", "lib-01", true, {}, false},
          R"({"deviceId":"device-01","libraryId":"lib-01","reset":true,"keys":[],"final":false})"),
      message("baseline query", autoBaselineQuery{"device-01", "lib-01", 1000, 500},
              R"({"deviceId":"device-01","libraryId":"lib-01","offset":1000,"limit":500})"),
      message(
          "status query", autoStatusQuery{"device-01", "lib-01", {"k1", "k2"}, 9, true},
          R"({"deviceId":"device-01","libraryId":"lib-01","assetKeys":["k1","k2"],"totalItems":9,"final":true})"),
  };
  for (const auto& c : cases) check(c);
}

// Broken JSON and valid JSON of the wrong shape give different errors: "{" is not JSON, while
// "[1]" is JSON but no object. A text where a boolean belongs is refused, not converted.
TEST(Messages, SendersReadRepliesOnlyAsObjects) {
  EXPECT_EQ(decodeReply<okReply>(asBytes(std::string_view("[1]"))).error(),
            "reply is not a JSON object");
  EXPECT_EQ(decodeReply<okReply>(asBytes(std::string_view("{"))).error(), "reply is not JSON");
  EXPECT_FALSE(decodeReply<receipt>(asBytes(std::string_view(R"({"ok":"yes"})"))).ok());
  // Keys match whatever their case, the unknown key x is ignored, and the absent files list is no
  // error.
  auto plan = decodeReply<resumePlan>(asBytes(std::string_view(R"({"TRANSFERID":"t","x":1})")));
  // Must be fatal, because the next line reads through plan.
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->TransferID, "t");
}

// For this input the body has 48 bytes: 2 for the length of the id, 3 for the id, 8 for the
// offset, 32 for the hash and 3 of data.
TEST(Chunk, LaysOutIdOffsetHashAndData) {
  const Bytes data = {9, 8, 7};
  const Bytes body = encodeChunk("abc", 0x0102, data);
  const auto digest = platform::sha256(data);
  // Both numbers are big-endian: the id length 3 is written as 0, 3, and the offset 0x0102 as six
  // zero bytes followed by 1, 2.
  Bytes want = {0, 3, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 1, 2};
  want.insert(want.end(), digest.begin(), digest.end());
  want.insert(want.end(), data.begin(), data.end());
  EXPECT_EQ(body, want);

  const std::array<uint8_t, 32> other{};
  // This overload writes the hash it is given, where the one above computes it from the data. That
  // makes it possible to build a chunk whose hash does not fit.
  const Bytes damaged = encodeChunk("abc", 0x0102, other, data);
  auto got = decodeChunk(damaged);
  // Decoding succeeds despite the mismatch: decodeChunk only takes the body apart and hands out
  // hash and data, so comparing them is left to its caller.
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(std::ranges::equal(got->hash, other));
  EXPECT_EQ(Bytes(got->data.begin(), got->data.end()), data);
}

}  // namespace
}  // namespace pelicove
