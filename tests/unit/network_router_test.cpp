/*
 * Checks the parsing of "host|port" text into a mapping, and a cache that asks two router mappers
 * for a port and keeps their merged answer for thirty minutes. FakeRouter supplies both mappers
 * and the clock, so expiry is tested by moving a field instead of waiting. Its counters show
 * whether a call to the cache reached the router or was answered from the stored entry. Answers
 * and time can be changed between calls, since the mappers read them from the router when called.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "network/public_mappings.h"
#include "network/upnp.h"

namespace pelicove {
namespace {

using namespace std::chrono_literals;

TEST(UpnpMappingFromOutput, Table) {
  struct Case {
    const char* output;
    std::optional<int64_t> port;  // nullopt: rejected
    // The accepted rows share this host, so they leave it out; rejected rows never reach the
    // comparison.
    const char* host = "203.0.113.7";
  };
  // A port is accepted from 1 to 65535 and in digits alone: "+80" and "80x" are refused, while
  // spaces and line ends around either half are dropped. 99999999999 does not fit in 32 bits and
  // must be refused, not wrapped into range. The host must pass as public IPv4, so the private,
  // shared and IPv6 ones give nothing.
  const Case cases[] = {
      {"203.0.113.7|50123", 50123},
      {"  203.0.113.7 | 443 \r\n", 443},
      {"203.0.113.7|1", 1},
      {"203.0.113.7|65535", 65535},
      {"::ffff:203.0.113.7|80", 80},
      {"203.0.113.7|0", std::nullopt},
      {"203.0.113.7|65536", std::nullopt},
      {"203.0.113.7|99999999999", std::nullopt},
      {"203.0.113.7|-80", std::nullopt},
      {"203.0.113.7|+80", std::nullopt},
      {"203.0.113.7|80x", std::nullopt},
      {"203.0.113.7|", std::nullopt},
      {"192.168.1.1|5000", std::nullopt},
      {"100.64.1.1|5000", std::nullopt},
      {"2001:db8::1|5000", std::nullopt},
      {"203.0.113.7|5000|x", std::nullopt},
      {"203.0.113.7 5000", std::nullopt},
      {"|5000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = upnpMappingFromOutput(c.output);
    // Both sides must agree on having a value before *c.port is read below.
    ASSERT_EQ(got.has_value(), c.port.has_value()) << c.output;
    if (!got) continue;
    EXPECT_EQ(got->Host, c.host) << c.output;
    EXPECT_EQ(got->Port, *c.port) << c.output;
    EXPECT_EQ(got->Kind, "tcp-public-map");
  }
}

// Stand-ins for the router that count how often they are asked, on a clock the test moves.
struct FakeRouter {
  std::optional<Candidate> upnp, natpmp;
  // Atomic, since a mapper can run on a thread other than the one that reads the count.
  std::atomic<int> upnpCalls{0}, natpmpCalls{0};
  std::vector<int> askedPorts;
  // Starts 1000 hours after the clock's epoch, so an entry stamped with time zero would already be
  // far past thirty minutes.
  PortMappers::Clock::time_point now{std::chrono::hours(1000)};
  // Holds a UPnP call open so that a second caller can arrive while it runs.
  std::chrono::milliseconds upnpDelay{0};

  // The lambdas capture this, so the router must outlive the returned mappers and stay where it
  // is.
  PortMappers mappers() {
    return PortMappers{[this](int port) {
                         ++upnpCalls;
                         askedPorts.push_back(port);
                         std::this_thread::sleep_for(upnpDelay);
                         return upnp;
                       },
                       [this](int) {
                         ++natpmpCalls;
                         return natpmp;
                       },
                       [this] { return now; }};
  }
};

const Candidate kUpnp{"203.0.113.7", 50123, "tcp-public-map"};
const Candidate kNatPMP{"198.51.100.4", 61000, "tcp-public-map"};

TEST(PublicMapCache, MergesUpnpFirstWithoutDuplicates) {
  struct Case {
    const char* name;
    std::optional<Candidate> upnp, natpmp;
    std::vector<Candidate> want;
  };
  const Case cases[] = {
      {"same mapping from both", kUpnp, kUpnp, {kUpnp}},
      {"different mappings", kUpnp, kNatPMP, {kUpnp, kNatPMP}},
      {"same address, other port",
       kUpnp,
       Candidate{kUpnp.Host, 1234, "tcp-public-map"},
       {kUpnp, Candidate{kUpnp.Host, 1234, "tcp-public-map"}}},
      {"only NAT-PMP", std::nullopt, kNatPMP, {kNatPMP}},
      {"only UPnP", kUpnp, std::nullopt, {kUpnp}},
      {"neither", std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    FakeRouter router;
    router.upnp = c.upnp;
    router.natpmp = c.natpmp;
    // Every row asks for port 45873, so a cache shared between rows would answer from the first
    // one.
    PublicMapCache cache;
    auto got = cache.get(45873, router.mappers());
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Host, c.want[i].Host) << c.name;
      EXPECT_EQ(got[i].Port, c.want[i].Port) << c.name;
    }
  }
}

TEST(PublicMapCache, ReusesForThirtyMinutesAndReplacesForAnotherPort) {
  FakeRouter router;
  router.upnp = kUpnp;
  auto mappers = router.mappers();
  PublicMapCache cache;

  // A port of zero or below gives an empty list without asking the router, as the count below
  // shows.
  EXPECT_TRUE(cache.get(0, mappers).empty());
  EXPECT_TRUE(cache.get(-1, mappers).empty());
  EXPECT_EQ(router.upnpCalls, 0);

  EXPECT_EQ(cache.get(45873, mappers).size(), 1u);
  router.upnp = kNatPMP;  // the router would answer differently now
  router.now += 29min + 59s;
  auto cached = cache.get(45873, mappers);
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0].Host, kUpnp.Host);
  EXPECT_EQ(router.upnpCalls, 1);
  EXPECT_EQ(router.natpmpCalls, 1);

  router.now += 1s;  // thirty minutes after the first call: stale
  // The age counts from the first call, and the hit at 29:59 did not renew it. At exactly 30:00
  // the entry is no longer used.
  EXPECT_EQ(cache.get(45873, mappers)[0].Host, kNatPMP.Host);
  EXPECT_EQ(router.upnpCalls, 2);

  EXPECT_EQ(cache.get(45874, mappers).size(), 1u);  // another port replaces the entry
  EXPECT_EQ(cache.get(45873, mappers).size(), 1u);  // so the first port is asked again
  // Four questions for five calls with a real port: the hit at 29:59 left no trace here.
  EXPECT_EQ(router.askedPorts, (std::vector<int>{45873, 45873, 45874, 45873}));
}

TEST(PublicMapCache, FailureIsCachedToo) {
  FakeRouter router;
  PublicMapCache cache;
  auto mappers = router.mappers();
  EXPECT_TRUE(cache.get(45873, mappers).empty());
  router.upnp = kUpnp;
  // Ten minutes is within the thirty, so the empty answer still stands although the router would
  // now give a mapping.
  router.now += 10min;
  EXPECT_TRUE(cache.get(45873, mappers).empty());
  EXPECT_EQ(router.upnpCalls, 1);
  EXPECT_EQ(router.natpmpCalls, 1);
}

TEST(PublicMapCache, ConcurrentCallerWaitsForTheFirstAndUsesItsResult) {
  FakeRouter router;
  router.upnp = kUpnp;
  router.upnpDelay = 200ms;
  auto mappers = router.mappers();
  PublicMapCache cache;
  std::vector<Candidate> a, b;
  std::thread first([&] { a = cache.get(45873, mappers); });
  std::thread second([&] { b = cache.get(45873, mappers); });
  first.join();
  second.join();
  // Holds for any scheduling: a caller arriving within the 200 ms waits for the running call, and
  // a later one finds the stored entry.
  EXPECT_EQ(router.upnpCalls, 1);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].Host, kUpnp.Host);
}

}  // namespace
}  // namespace pelicove
