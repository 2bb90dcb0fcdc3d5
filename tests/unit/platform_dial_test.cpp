// Dialling TCP by name or address: ports outside 16 bits are refused, not cut, and a name lookup
// that hangs ends with the dial's deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/conn.h"
#include "platform/tls.h"

namespace pelicove::testing {
namespace {

using namespace std::chrono_literals;

// A lookup that waits until released, as a resolver whose server never answers.
class HangingLookup {
 public:
  HangingLookup() {
    platform::setNameLookupForTesting([this](const std::string&) {
      std::unique_lock lock(mu_);
      ++started_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return released_; });
      ++returned_;
      cv_.notify_all();
      return Result<std::vector<std::string>>(std::vector<std::string>{"127.0.0.1"});
    });
  }
  ~HangingLookup() {
    platform::setNameLookupForTesting({});
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    // The lookups that were given up on return before this object goes.
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return returned_ == started_; });
  }
  HangingLookup(const HangingLookup&) = delete;
  HangingLookup& operator=(const HangingLookup&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int started_ = 0;
  int returned_ = 0;
};

TEST(PlatformDial, PortsOutsideSixteenBitsAreRefusedNotCut) {
  auto listener = platform::listenTcp("127.0.0.1", 0);
  ASSERT_TRUE(listener.ok()) << listener.error();
  const int port = (*listener)->port();
  struct Case {
    const char* name;
    std::string host;
    int port;
    std::string error;  // empty: connects
  };
  const Case cases[] = {
      {"the listener", "127.0.0.1", port, ""},
      {"its port plus 65536", "127.0.0.1", port + 65536,
       "dial: invalid port " + std::to_string(port + 65536)},
      {"port 0", "127.0.0.1", 0, "dial: invalid port 0"},
      {"negative", "127.0.0.1", -1, "dial: invalid port -1"},
      {"by name, its port plus 65536", "localhost", port + 65536,
       "dial: invalid port " + std::to_string(port + 65536)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dialed = platform::dialTcp(c.host, c.port, 2s);
    if (c.error.empty()) {
      EXPECT_TRUE(dialed.ok()) << dialed.error();
    } else {
      ASSERT_FALSE(dialed.ok());
      EXPECT_EQ(dialed.error(), c.error);
    }
  }
  EXPECT_FALSE(platform::listenTcp("127.0.0.1", 65536 + port).ok());
}

// The relay dial (TCP and TLS within one limit) included: the lookup counts against the limit.
TEST(PlatformDial, AHangingLookupEndsWithTheDialsDeadline) {
  auto tls = platform::tlsClientContext("");
  ASSERT_TRUE(tls.ok()) << tls.error();
  HangingLookup lookup;
  for (bool overTls : {false, true}) {
    SCOPED_TRACE(overTls ? "TLS dial" : "TCP dial");
    const auto start = std::chrono::steady_clock::now();
    auto dialed = overTls ? platform::dialTls("relay.example", 443, "", *tls, 300ms)
                          : platform::dialTcp("relay.example", 443, 300ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(dialed.ok());
    EXPECT_EQ(dialed.error(), "dial: lookup relay.example: i/o timeout");
    // Without a limit of its own the dial would wait for the lookup, here for ever.
    EXPECT_LT(took, 5s);
  }
}

TEST(PlatformDial, TheLookupsAddressesAreDialledInTurn) {
  auto listener = platform::listenTcp("127.0.0.1", 0);
  ASSERT_TRUE(listener.ok()) << listener.error();
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    bool connects;
  };
  const Case cases[] = {
      {"one address", {"127.0.0.1"}, true},
      {"a text that is no address, then the listener", {"not an address", "127.0.0.1"}, true},
      {"no address", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::setNameLookupForTesting([&c](const std::string& host) {
      EXPECT_EQ(host, "relay.example");
      return Result<std::vector<std::string>>(c.addresses);
    });
    auto dialed = platform::dialTcp("relay.example", (*listener)->port(), 2s);
    platform::setNameLookupForTesting({});
    EXPECT_EQ(dialed.ok(), c.connects) << (dialed.ok() ? "" : dialed.error());
  }
  platform::setNameLookupForTesting(
      [](const std::string&) { return Result<std::vector<std::string>>(fail("no such host")); });
  auto failed = platform::dialTcp("relay.example", 443, 2s);
  platform::setNameLookupForTesting({});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "dial: lookup relay.example: no such host");
}

}  // namespace
}  // namespace pelicove::testing
