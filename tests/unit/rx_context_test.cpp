#include "receive/rx_context.h"

#include <gtest/gtest.h>

#include "base/ids.h"
#include "platform/data_protection.h"
#include "test_support.h"

namespace pelicove {
namespace {

TEST(RxContext, RepliesNeedAConnection) {
  testing::TempDir tmp;
  auto key = platform::x25519Generate();
  ASSERT_TRUE(key.ok());
  App a(testing::loopbackConfig(tmp.path()), tmp.path(), *key,
        platform::userKeyDataProtection(tmp.path() / "k"));
  cryptoState crypto;
  auto ctx =
      newRxContext(a, autoSessionID("lib", "device-01"), ReceiveMode::AutoRelay, crypto, nullptr);
  EXPECT_EQ(ctx->logicalAutoDeviceID, "device-01");
  auto st = ctx->process(30, asBytes(R"({"state":"preparing"})"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "connection is unavailable");
  EXPECT_EQ(crypto.sendSeq, 0u);
}

}  // namespace
}  // namespace pelicove
