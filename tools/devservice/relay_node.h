// The relay node: receivers keep TLS tunnels open to it ("PLR5", a ticket, then one byte), phones
// join with tickets of their own ("PLP5"), and once both sides of a meeting point are there the
// node answers 1 to each and pipes bytes both ways until either side ends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "devservice/service_state.h"
#include "platform/conn.h"
#include "platform/tls.h"

namespace pelicove::devservice {

inline constexpr std::string_view kRelayReceiverMagic = "PLR5";
inline constexpr std::string_view kRelayPhoneMagic = "PLP5";
inline constexpr size_t kMaxRelayTicket = 4096;

struct RelayTimeouts {
  std::chrono::milliseconds handshake{10'000};      // TLS and the ticket
  std::chrono::milliseconds receiverWait{125'000};  // a receiver gives up after 120 s
  std::chrono::milliseconds phoneWait{60'000};
};

class RelayNode {
 public:
  RelayNode(ServiceState& state, platform::TlsContextPtr tls, RelayTimeouts timeouts = {});
  ~RelayNode();
  RelayNode(const RelayNode&) = delete;
  RelayNode& operator=(const RelayNode&) = delete;

  Status start(const std::string& host, int port);
  int port() const { return port_; }
  // Closes the listener and every connection, then waits for their threads.
  void stop();
  // Connections waiting at a meeting point (tests wait for a tunnel to be in place).
  size_t waiting();

 private:
  struct Waiter;
  void acceptLoop();
  void serve(platform::ConnPtr tcp);
  void meet(const platform::ConnPtr& conn, const std::string& point, bool receiverSide);
  void pipe(const platform::ConnPtr& from, const platform::ConnPtr& to, Bytes early);
  void holdSilently(const platform::ConnPtr& conn);
  void track(const platform::ConnPtr& conn, bool add);

  ServiceState& state_;
  platform::TlsContextPtr tls_;
  RelayTimeouts timeouts_;
  platform::ListenerPtr listener_;
  int port_ = 0;
  std::thread acceptThread_;
  std::atomic<bool> stopping_{false};

  std::mutex mu_;
  std::condition_variable cv_;
  int threads_ = 0;
  std::set<platform::ConnPtr> conns_;
  std::multimap<std::string, std::shared_ptr<Waiter>> waiting_;  // point|side → waiter
};

}  // namespace pelicove::devservice
