// How a stream lets go of its transfer. Whatever the way out, the transfer is saved as paused and
// released before the phone sees the connection close, so a phone that comes straight back finds
// it saved; and a stream whose transfer a newer one took over writes nothing over the new owner.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "app/part_wiring.h"
#include "base/codec.h"
#include "platform/crypto.h"
#include "platform/local_time.h"
#include "stream_fixture.h"
#include "transfer/transfer_state.h"
#include "wire/chunk.h"
#include "wire/messages.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kFileID = "file-0001";
const std::string kContent(100, 'p');  // the one file of every transfer here

class StreamEndTest : public StreamFixture {
 protected:
  void SetUp() override {
    options.configure = [](Config& c) { c.manualIdle = seconds(1); };
    StreamFixture::SetUp();
  }

  void installServices() override {
    contexts.forward = RecordingContexts::realEngine();
    // Kept while its transfer waits, so the phone can come back on another connection.
    const Time later = platform::localTime(a->now() + std::chrono::hours(24));
    a->sessions.sessions[kSessionID]->PairExpiresAt = later;
    a->sessions.sessions[kSessionID]->ResumeExpiresAt = later;
  }

  template <class T>
  static Status send(TestSender& s, uint8_t kind, const T& body) {
    return s.sendRecord(kind, asBytes(json::encodeCompact(body)));
  }

  // Announces the transfer and returns the plan's offset of its file.
  static int64_t announce(TestSender& s, const std::string& transferID) {
    const manifest m{transferID, {{kFileID, "a.jpg", 100, "", "", "", 0, 0, false}}, "", "", "",
                     ""};
    EXPECT_TRUE(send(s, kKindManifest, m));
    return planOffset(s.readRecord());
  }

  static int64_t planOffset(const Result<OpenedRecord>& plan) {
    EXPECT_TRUE(plan.ok()) << (plan.ok() ? "" : plan.error());
    if (!plan.ok()) return -1;
    EXPECT_EQ(plan->type, kKindResumePlan);
    auto decoded = decodeReply<resumePlan>(plan->payload);
    EXPECT_TRUE(decoded.ok() && decoded->Files.size() == 1);
    return decoded.ok() && decoded->Files.size() == 1 ? decoded->Files[0].Offset : -1;
  }

  // A phone that announced the transfer and sent the first 10 bytes of its file.
  TestSender sending(const std::string& transferID) {
    auto s = pairedStream();
    EXPECT_EQ(announce(s, transferID), 0);
    EXPECT_TRUE(send(s, kKindFileBegin, fileBegin{transferID, kFileID, 0}));
    EXPECT_TRUE(s.sendRecord(kKindChunk, encodeChunk(kFileID, 0, asBytes(kContent).first(10))));
    return s;
  }

  // The rest of the file from offset, then its finish; the receipt.
  static Result<OpenedRecord> sendRest(TestSender& s, const std::string& transferID,
                                       int64_t offset) {
    EXPECT_TRUE(send(s, kKindFileBegin, fileBegin{transferID, kFileID, offset}));
    EXPECT_TRUE(s.sendRecord(
        kKindChunk,
        encodeChunk(kFileID, offset, asBytes(kContent).subspan(static_cast<size_t>(offset)))));
    EXPECT_TRUE(
        send(s, kKindFileFinish,
             fileFinish{transferID, kFileID, hexEncode(platform::sha256(asBytes(kContent))), 0}));
    return s.readRecord();
  }

  std::string diskStatus(const std::string& transferID) {
    auto t = decodeTransferState(readFile(box.transferStatePath(transferID)));
    return t.ok() ? t->Status : "unreadable";
  }

  bool owned(const std::string& transferID) {
    std::lock_guard lock(a->conns.mu);
    return a->conns.transferOwners.contains(transferID);
  }

  bool streamPaused(size_t stream) {
    auto seen = contexts.snapshot();
    return seen.size() > stream && seen[stream].paused;
  }

  // Holds records on the receiver's stream threads until the test lets them go on. A member, so
  // that it outlives every stream thread (TearDown waits for them).
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    size_t holding = 0;   // streams stopped at the gate so far
    size_t released = 0;  // how many of them may go on

    void hold(size_t nth) {
      std::unique_lock lock(mu);
      ++holding;
      cv.notify_all();
      cv.wait(lock, [&] { return released > nth; });
    }
    bool waitHolding(size_t count) {
      std::unique_lock lock(mu);
      return cv.wait_for(lock, seconds(5), [&] { return holding >= count; });
    }
    void release(size_t count) {
      std::lock_guard lock(mu);
      released = std::max(released, count);
      cv.notify_all();
    }
  } gate;
};

TEST_F(StreamEndTest, TheTransferIsPausedAndReleasedBeforeThePhoneSeesTheClose) {
  // A save that takes a while, as on a busy disk: what the phone sees must still come after it.
  contexts.beforePause = [](size_t) { std::this_thread::sleep_for(milliseconds(200)); };
  struct Case {
    const char* name;
    std::function<void(TestSender&, const std::string& transferID)> end;
  };
  const Case cases[] = {
      {"the phone closes its side",
       [](TestSender& s, const std::string&) { s.conn->closeWrite(); }},
      {"the phone sends nothing more", [](TestSender&, const std::string&) {}},
      {"a record that is refused",
       [](TestSender& s, const std::string&) {
         // Not where the file stands: "chunk offset mismatch".
         EXPECT_TRUE(s.sendRecord(kKindChunk, encodeChunk(kFileID, 50, asBytes("late"))));
       }},
      {"a record that does not open",
       [](TestSender& s, const std::string&) {
         Bytes forged = {0, 0, 0, 64};
         forged.resize(4 + 64, 0x5a);
         EXPECT_TRUE(s.sendRaw(forged));
       }},
      {"a stream that took the transfer over, closed by its phone",
       [this](TestSender& s, const std::string& transferID) {
         auto newer = pairedStream();
         EXPECT_GE(announce(newer, transferID), 0);
         EXPECT_TRUE(s.waitClosed(seconds(5)));
         newer.conn->closeWrite();
         s = std::move(newer);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string transferID = "transfer-0" + std::to_string(++n);
    auto s = sending(transferID);
    c.end(s, transferID);
    ASSERT_TRUE(s.waitClosed(seconds(5)));
    EXPECT_EQ(diskStatus(transferID), "paused");
    EXPECT_FALSE(owned(transferID));
  }
}

// The stream that owned the transfer is still handling a record that saves the state (a whole
// file finished with a hash that does not match: its partial file goes and the state is saved)
// when a newer stream takes the transfer over. That save must come before the new owner reads
// the state, never after: neither the new owner's cancel nor its finished file may be undone.
TEST_F(StreamEndTest, TheOlderStreamsLastSaveNeverLandsOverTheNewOwner) {
  // Streams 0, 2, … are the older ones, the nth of them held before its finish goes on.
  contexts.beforeProcess = [this](size_t stream, uint8_t type) {
    if (stream % 2 == 0 && type == kKindFileFinish) gate.hold(stream / 2);
  };

  struct Case {
    const char* name;
    bool cancel;  // else the new owner sends the whole file
    const char* status;
  };
  const Case cases[] = {
      {"cancelled by the new owner", true, "cancelled"},
      {"finished by the new owner", false, "completed"},
  };
  size_t k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct ReleaseOnExit {
      Gate& gate;
      size_t count;
      ~ReleaseOnExit() { gate.release(count); }
    } releaseOnExit{gate, k + 1};
    const std::string transferID = "transfer-1" + std::to_string(k);
    auto older = sending(transferID);
    ASSERT_TRUE(
        older.sendRecord(kKindChunk, encodeChunk(kFileID, 10, asBytes(kContent).subspan(10))));
    ASSERT_TRUE(
        send(older, kKindFileFinish, fileFinish{transferID, kFileID, std::string(64, '0'), 0}));
    ASSERT_TRUE(gate.waitHolding(k + 1));

    auto newer = pairedStream();
    const manifest m{transferID, {{kFileID, "a.jpg", 100, "", "", "", 0, 0, false}}, "", "", "",
                     ""};
    ASSERT_TRUE(send(newer, kKindManifest, m));
    ASSERT_TRUE(older.waitClosed(seconds(5))) << "the newer claim closes the older stream";
    // A plan that comes while the older stream still holds its save let the new owner go first;
    // otherwise the older stream is let go on, and the plan follows its end.
    newer.conn->setReadDeadline(platform::SteadyClock::now() + milliseconds(500));
    auto plan = newer.readRecord();
    newer.conn->setReadDeadline(platform::SteadyClock::now() + seconds(10));
    if (!plan.ok()) {
      gate.release(k + 1);
      plan = newer.readRecord();
    }
    const int64_t offset = planOffset(plan);
    ASSERT_GE(offset, 0);
    fs::path published;

    if (c.cancel) {
      ASSERT_TRUE(send(newer, kKindCancel, cancelMessage{transferID}));
      auto answer = newer.readRecord();
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(asText(answer->payload), R"({"ok":true,"transferId":")" + transferID + "\"}");
    } else {
      auto answer = sendRest(newer, transferID, offset);
      ASSERT_TRUE(answer.ok()) << answer.error();
      auto r = decodeReply<receipt>(answer->payload);
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_TRUE(r->OK) << r->Error;
      published = box.saveDir() / r->Name;
    }
    gate.release(k + 1);
    ASSERT_TRUE(waitUntil([&] { return streamPaused(2 * k); }));
    EXPECT_EQ(diskStatus(transferID), c.status);
    if (!c.cancel) {
      EXPECT_EQ(readFile(published), kContent);
    }
    newer.conn->close();
    ++k;
  }
}

}  // namespace
}  // namespace pelicove::testing
