#include "receive/rx_context.h"

#include <gtest/gtest.h>

#include "platform/data_protection.h"
#include "receive/messages.h"
#include "receive/transfer_state.h"
#include "test_support.h"

namespace pelicove {
namespace {

TEST(LogicalAutoDeviceID, TakenOnlyFromAWellFormedAutomaticSessionID) {
  struct Case {
    std::string sessionID;
    std::string want;
  };
  const Case cases[] = {
      {"auto:0123456789abcdef:device-01", "device-01"},
      {"auto:lib:" + std::string(8, 'd'), std::string(8, 'd')},
      {"auto:lib:" + std::string(100, 'd'), std::string(100, 'd')},
      {"auto:lib:" + std::string(101, 'd'), ""},
      {"auto:lib:dev-007", ""},
      {"auto:lib:device.01", ""},
      {"auto:lib:device 01", ""},
      {"auto:lib:device-01:extra", ""},
      {"auto::device-01", "device-01"},
      {"auto:device-01", ""},
      {"AUTO:lib:device-01", ""},
      {"session-0001", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sessionID);
    EXPECT_EQ(logicalAutoDeviceID(c.sessionID), c.want);
  }
}

TEST(RxContext, RepliesNeedAConnection) {
  testing::TempDir tmp;
  auto key = platform::x25519Generate();
  ASSERT_TRUE(key.ok());
  App a(testing::loopbackConfig(tmp.path()), tmp.path(), *key,
        platform::userKeyDataProtection(tmp.path() / "k"));
  cryptoState crypto;
  auto ctx = newRxContext(a, "auto:lib:device-01", "Auto Relay", crypto, nullptr);
  EXPECT_EQ(ctx->logicalAutoDeviceID, "device-01");
  auto st = ctx->process(30, asBytes(R"({"state":"preparing"})"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "connection is unavailable");
  EXPECT_EQ(crypto.sendSeq, 0u);
}

TEST(Messages, RepliesKeepTheirKeyOrder) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"receipt accepted",
       encodeReceipt({"file-0001", "IMG (1).JPG", 12, std::string(64, 'a'), true, ""}),
       R"({"id":"file-0001","name":"IMG (1).JPG","bytes":12,"sha256":")" + std::string(64, 'a') +
           R"(","ok":true})"},
      {"receipt refused",
       encodeReceipt({"file-0001", "IMG.JPG", 10, "", false, "size mismatch 10/12"}),
       R"({"id":"file-0001","name":"IMG.JPG","bytes":10,"sha256":"","ok":false,"error":"size mismatch 10/12"})"},
      {"cancel accepted", encodeControlResult({"transfer-01", true, ""}),
       R"({"ok":true,"transferId":"transfer-01"})"},
      {"cancel refused", encodeControlResult({"transfer-01", false, "transfer state not found"}),
       R"({"error":"transfer state not found","ok":false,"transferId":"transfer-01"})"},
      {"chunk ack", encodeChunkAck({"transfer-01", "file-0001", 4194304}),
       R"({"transferId":"transfer-01","id":"file-0001","offset":4194304})"},
      {"resume plan",
       encodeResumePlan(
           {"transfer-01", {{"file-0001", 5, true, "a.jpg"}, {"file-0002", 0, false, ""}}}),
       R"({"transferId":"transfer-01","files":[{"id":"file-0001","offset":5,"completed":true,"name":"a.jpg"},{"id":"file-0002","offset":0,"completed":false}]})"},
      {"empty resume plan", encodeResumePlan({"transfer-01", {}}),
       R"({"transferId":"transfer-01","files":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(TransferState, WrittenWithFieldNamesInOrderAndReadBack) {
  transferState t;
  t.TransferID = "transfer-01";
  t.SessionID = "session-0001";
  t.Status = "active";
  t.CreatedAt = Time{1'800'000'000, 0, 0};
  t.UpdatedAt = Time{1'800'000'001, 500'000'000, 3600};
  fileState f;
  f.ID = "file-0001";
  f.Name = "IMG.JPG";
  f.Size = -1;
  f.Streaming = true;
  t.Files.push_back(f);

  std::string text = encodeTransferState(t);
  EXPECT_EQ(text, R"({
  "TransferID": "transfer-01",
  "SessionID": "session-0001",
  "Status": "active",
  "Files": [
    {
      "ID": "file-0001",
      "Name": "IMG.JPG",
      "MIME": "",
      "PartPath": "",
      "FinalPath": "",
      "Size": -1,
      "Offset": 0,
      "SHA256": "",
      "Completed": false,
      "Streaming": true,
      "AutoAssetKey": "",
      "AutoComponent": 0,
      "AutoComponentCount": 0
    }
  ],
  "CreatedAt": "2027-01-15T08:00:00Z",
  "UpdatedAt": "2027-01-15T09:00:01.5+01:00",
  "AutoDeviceID": "",
  "AutoLibraryID": ""
})");
  auto back = decodeTransferState(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->UpdatedAt, t.UpdatedAt);
  ASSERT_EQ(back->Files.size(), 1u);
  EXPECT_EQ(back->Files[0].Size, -1);
  EXPECT_TRUE(back->Files[0].Streaming);
}

}  // namespace
}  // namespace pelicove
