/*
 * Checks that a receive context built without a connection refuses a message that calls for a
 * reply.
 */
#include "receive/rx_context.h"

#include <gtest/gtest.h>

#include "base/ids.h"
#include "sandbox_test.h"

namespace pelicove {
namespace {

using RxContext = testing::SandboxTest;

TEST_F(RxContext, RepliesNeedAConnection) {
  cryptoState crypto;
  auto ctx = newRxContext(box.app->reception, autoSessionID("lib", "device-01"),
                          ReceiveMode::AutoRelay, crypto, nullptr);
  // The device id is not passed separately; it comes out of the session id that autoSessionID put
  // together.
  EXPECT_EQ(ctx->logicalAutoDeviceID, "device-01");
  auto st = ctx->process(30, asBytes(R"({"state":"preparing"})"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "connection is unavailable");
  EXPECT_EQ(crypto.sendSeq, 0u);
}

}  // namespace
}  // namespace pelicove
