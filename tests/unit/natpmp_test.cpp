#include <gtest/gtest.h>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "network/natpmp.h"
#include "network/router_probing.h"
#include "test_support.h"

namespace pelicove {
namespace {

using namespace std::chrono_literals;

// The few socket calls of the fake router, on either system.
#ifdef _WIN32
using Socket = SOCKET;
using AddressLength = int;
void closeSocket(Socket s) {
  ::closesocket(s);
}
// False for a timeout as well as for a failed poll. True may also mean a pending socket error, so
// the caller still has to look at what recvfrom returns.
bool readableWithin(Socket s, int ms) {
  WSAPOLLFD p{s, POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, ms) == 1;
}
Socket udpSocket() {
  // Winsock must be started before the first socket is made. The static runs this once, even if
  // several threads arrive together.
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started ? ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP) : INVALID_SOCKET;
}
#else
using Socket = int;
using AddressLength = socklen_t;
void closeSocket(Socket s) {
  ::close(s);
}
// As on Windows, an error event counts as readable too.
bool readableWithin(Socket s, int ms) {
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}
Socket udpSocket() {
  return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}
#endif

// A UDP socket bound to a free port of 127.0.0.1, and that port.
Socket boundLoopbackSocket(int& port) {
  // The caller owns the socket and has to close it.
  const Socket s = udpSocket();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The address was bound with port 0, which lets the system choose a free port. Only getsockname
  // tells which one it took.
  AddressLength len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return s;
}

// A NAT-PMP server on 127.0.0.1 that answers each request in turn with the next scripted reply
// (nothing when the step has none), after the step's delay, and records what it received.
class Responder {
 public:
  struct Step {
    std::optional<Bytes> reply;
    std::chrono::milliseconds delay{0};
  };

  // The thread starts last, when script, socket and port are in place, as serve() uses them
  // without a lock.
  explicit Responder(std::vector<Step> script) : script_(std::move(script)) {
    fd_ = boundLoopbackSocket(port_);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: closing the socket before the join would take it away from a thread still
  // polling it. The wait is short, since serve() looks at the flag about every 50 ms, plus any
  // step delay in progress.
  ~Responder() {
    stop_ = true;
    thread_.join();
    closeSocket(fd_);
  }

  int port() const { return port_; }
  std::vector<Bytes> requests() {
    // Returns a copy made under the lock, so the caller can look through it while the thread goes
    // on recording.
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    for (const auto& step : script_) {
      sockaddr_in from{};
      AddressLength len = sizeof from;
      char buf[64];
      int n = -1;
      // A receive error leaves n at -1 and the wait goes on. Past the stop check below, n is
      // therefore not negative and buf + n is a valid end.
      while (!stop_ && n < 0) {
        if (readableWithin(fd_, 50))
          n = static_cast<int>(
              ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len));
      }
      if (stop_) return;
      {
        std::lock_guard lock(mu_);
        requests_.emplace_back(buf, buf + n);
      }
      // The request is recorded before the delay, so it counts even if the client has given up by
      // the time the reply leaves.
      std::this_thread::sleep_for(step.delay);
      if (step.reply)
        ::sendto(fd_, reinterpret_cast<const char*>(step.reply->data()),
                 static_cast<int>(step.reply->size()), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  std::vector<Step> script_;
  Socket fd_{};
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Bytes> requests_;
  std::thread thread_;
};

// Twelve bytes: version 0, opcode (128 plus the request's 0), result code, four bytes of router
// time, then the address. Numbers are big-endian.
Bytes addressReply(std::array<uint8_t, 4> ip, uint8_t opcode = 128, uint16_t result = 0) {
  return {0,     opcode, uint8_t(result >> 8), uint8_t(result), 0, 0, 0x10, 0, ip[0], ip[1],
          ip[2], ip[3]};
}

// Sixteen bytes. After the same header come the internal port 0xb331, the external port and the
// lifetime 0x0e10, which is 3600 seconds. An external port of 61000 is written as 0xee, 0x48.
Bytes mapReply(uint16_t external, uint8_t opcode = 130, uint16_t result = 0) {
  return {0,    opcode, uint8_t(result >> 8),   uint8_t(result),   0, 0, 0x10, 0,
          0xb3, 0x31,   uint8_t(external >> 8), uint8_t(external), 0, 0, 0x0e, 0x10};
}

constexpr int kInternalPort = 45873;  // 0xb331
const std::array<uint8_t, 4> kPublic{203, 0, 113, 9};

TEST(NatPMP, ExchangeWithLoopbackResponder) {
  struct Case {
    const char* name;
    std::vector<Responder::Step> script;
    std::optional<int64_t> wantPort;  // nullopt: no mapping
    // One if the address step already fails, because no mapping is asked for then; two if the
    // failure lies in the mapping step.
    size_t requestsSent;
  };
  // One byte short, 11 instead of 12, to test the exact limit; shortMap below has 15 instead of
  // 16.
  Bytes shortReply = addressReply(kPublic);
  shortReply.pop_back();
  Bytes shortMap = mapReply(61000);
  shortMap.pop_back();
  const Case cases[] = {
      {"success", {{addressReply(kPublic)}, {mapReply(61000)}}, 61000, 2},
      {"address reply with another opcode", {{addressReply(kPublic, 129)}}, std::nullopt, 1},
      {"address reply with a result code", {{addressReply(kPublic, 128, 3)}}, std::nullopt, 1},
      {"address reply too short", {{shortReply}}, std::nullopt, 1},
      {"private public address", {{addressReply({192, 168, 1, 1})}}, std::nullopt, 1},
      {"shared-space public address", {{addressReply({100, 64, 1, 1})}}, std::nullopt, 1},
      {"mapping reply with another opcode",
       {{addressReply(kPublic)}, {mapReply(61000, 129)}},
       std::nullopt,
       2},
      {"mapping reply with a result code",
       {{addressReply(kPublic)}, {mapReply(61000, 130, 2)}},
       std::nullopt,
       2},
      {"mapping reply too short", {{addressReply(kPublic)}, {shortMap}}, std::nullopt, 2},
      {"external port 0", {{addressReply(kPublic)}, {mapReply(0)}}, std::nullopt, 2},
      {"no answer", {{std::nullopt}}, std::nullopt, 1},
      // Each answer alone is in time; together they pass the one deadline of the exchange.
      {"answers later than the exchange's deadline",
       {{addressReply(kPublic), 450ms}, {mapReply(61000), 450ms}},
       std::nullopt,
       2},
  };
  for (const auto& c : cases) {
    Responder responder(c.script);
    auto got = natPMPTCPMappingVia("127.0.0.1", responder.port(), kInternalPort);
    ASSERT_EQ(got.has_value(), c.wantPort.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->Host, "203.0.113.9");
      EXPECT_EQ(got->Port, *c.wantPort);
      EXPECT_EQ(got->Kind, "tcp-public-map");
    }
    // One attempt per request: nothing is sent again.
    std::this_thread::sleep_for(20ms);
    auto requests = responder.requests();
    // Fatal, so that requests[0] exists for the check that follows.
    ASSERT_EQ(requests.size(), c.requestsSent) << c.name;
    EXPECT_EQ(requests[0], (Bytes{0, 0})) << c.name;
    if (requests.size() > 1) {
      // Opcode 2 asks for TCP. After two reserved bytes come the internal port, a suggested
      // external port of 0, which leaves the choice to the router, and a lifetime of 3600 seconds.
      EXPECT_EQ(requests[1], (Bytes{0, 2, 0, 0, 0xb3, 0x31, 0, 0, 0, 0, 0x0e, 0x10})) << c.name;
    }
  }
}

// Nothing listens on the gateway's port: the host's refusal ends the exchange long before its
// deadline.
TEST(NatPMP, ARefusedRequestEndsTheWait) {
  int port = 0;
  closeSocket(boundLoopbackSocket(port));  // the port is free again, so the host refuses

  const auto start = std::chrono::steady_clock::now();
  // The limit of 60 s is far above the 30 s allowed below, so a client that merely waited for its
  // deadline would fail the test.
  EXPECT_FALSE(natPMPTCPMappingVia("127.0.0.1", port, kInternalPort, 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// No gateway, an IPv6 gateway, gateway port 0, and internal ports just outside 1 to 65535 yield no
// mapping.
TEST(NatPMP, UnusableGatewayOrPorts) {
  EXPECT_FALSE(natPMPTCPMappingVia("", 5351, kInternalPort));
  EXPECT_FALSE(natPMPTCPMappingVia("::1", 5351, kInternalPort));
  EXPECT_FALSE(natPMPTCPMappingVia("127.0.0.1", 0, kInternalPort));
  EXPECT_FALSE(natPMPTCPMappingVia("127.0.0.1", 5351, 0));
  EXPECT_FALSE(natPMPTCPMappingVia("127.0.0.1", 5351, 65536));
}

// The configured gateway and port are the ones asked, and only while probing is on.
TEST(NatPMP, FollowsTheConfig) {
  testing::TempDir dir;
  Config config = testing::loopbackConfig(dir.path());
  // Both replies are meant for the second call. The first one must send nothing, or it would use
  // up the address reply.
  Responder responder({{addressReply(kPublic)}, {mapReply(61000)}});
  config.gatewayAddress = "127.0.0.1";
  config.natPMPPort = responder.port();
  // Probing stays off in the loopback config.
  EXPECT_FALSE(natPMPTCPMapping(routerProbingOf(config), kInternalPort));
  EXPECT_TRUE(responder.requests().empty());

  config.portMapping = true;
  auto got = natPMPTCPMapping(routerProbingOf(config), kInternalPort);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Port, 61000);
}

}  // namespace
}  // namespace pelicove
