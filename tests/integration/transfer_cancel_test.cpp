// A cancel from a second connection while the first still holds the transfer.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/part_wiring.h"
#include "platform/local_time.h"
#include "stream_fixture.h"
#include "transfer/transfer_state.h"
#include "wire/connections.h"
#include "wire/messages.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

class TransferCancelTest : public StreamFixture {
 protected:
  void installServices() override {
    a->stream.services.newRxContext = productionStreamServices(*a).newRxContext;
    // Kept while its transfer waits, so the phone can come back on a second connection.
    const Time later = platform::localTime(a->now() + std::chrono::hours(24));
    a->sessions.sessions[kSessionID]->PairExpiresAt = later;
    a->sessions.sessions[kSessionID]->ResumeExpiresAt = later;
  }

  fs::path transferDir() { return box.transferPath("transfer-01"); }
};

TEST_F(TransferCancelTest, CancelFromASecondConnectionClosesTheOwnerFirst) {
  auto first = pairedStream();
  const manifest m{"transfer-01",
                   {{"file-0001", "a.mov", 9000, "", "", "", 0, 0, false},
                    {"file-0002", "b.jpg", 10, "", "", "", 0, 0, false}},
                   "",
                   "",
                   "",
                   ""};
  ASSERT_TRUE(first.sendRecord(kKindManifest, asBytes(json::encodeCompact(m))).ok());
  auto plan = first.readRecord();
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ(plan->type, kKindResumePlan);
  // What the first connection has written so far.
  writeFile(transferDir() / "file-0001.part", std::string(4096, 'x'));

  auto second = pairedStream();
  ASSERT_TRUE(
      second.sendRecord(kKindCancel, asBytes(json::encodeCompact(cancelMessage{"transfer-01"})))
          .ok());
  auto answer = second.readRecord();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->type, kKindCancelResult);
  EXPECT_EQ(asText(answer->payload), R"({"ok":true,"transferId":"transfer-01"})");

  EXPECT_TRUE(first.waitClosed(std::chrono::milliseconds(100)));
  EXPECT_FALSE(fs::exists(transferDir() / "file-0001.part"));
  auto t = decodeTransferState(readFile(transferDir() / "state.json"));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->Status, "cancelled");
  EXPECT_EQ(t->Files[0].Offset, 0);
  // The second stream goes on after its cancel.
  ASSERT_TRUE(second.sendRecord(kKindSenderStatus, asBytes(R"({"state":"preparing"})")).ok());
  auto status = second.readRecord();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->type, kKindSenderStatusReply);
}

}  // namespace
}  // namespace pelicove::testing
