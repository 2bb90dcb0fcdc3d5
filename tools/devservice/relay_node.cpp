/*
 * Joins two TLS connections, a receiver and a phone, that present tickets for the same rendezvous
 * point, and copies bytes between them. Each accepted connection gets a detached thread that runs
 * serve and then meet. The side that comes first leaves a Waiter in waiting_; the second claims
 * it, answers both, and each thread then pipes one direction. mu_ guards the waiters, the
 * connection set and the thread count, and stop() relies on that count to know when no thread uses
 * the object any more.
 */
#include "devservice/relay_node.h"

#include <array>

namespace pelicove::devservice {
namespace {

using platform::SteadyClock;

// The longest a waiting read blocks before its loop looks again at the stop flag or a partner.
constexpr auto kSlice = std::chrono::milliseconds(100);
constexpr size_t kMaxEarlyBytes = 1u << 20;

}  // namespace

// Shared by the two threads that meet. Apart from conn, its fields are accessed under mu_, and
// handed tells the waiting side that partner and answered are final.
struct RelayNode::Waiter {
  platform::ConnPtr conn;
  platform::ConnPtr partner;
  bool taken = false;   // a partner has claimed this waiter
  bool handed = false;  // the partner has answered both sides
  bool answered = false;
};

RelayNode::RelayNode(ServiceState& state, platform::TlsContextPtr tls, RelayTimeouts timeouts)
    : state_(state), tls_(std::move(tls)), timeouts_(timeouts) {}

RelayNode::~RelayNode() {
  stop();
}

Status RelayNode::start(const std::string& host, int port) {
  auto l = platform::listenTcp(host, port);
  if (!l) return l.takeError();
  listener_ = *l;
  port_ = listener_->port();
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return {};
}

// The order matters: closing the listener ends the accept loop, and joining it means no thread is
// added afterwards. Closing the connections then wakes blocked reads, and the wait releases mu_ so
// finishing threads can enter track().
void RelayNode::stop() {
  stopping_ = true;
  if (listener_) listener_->close();
  if (acceptThread_.joinable()) acceptThread_.join();
  std::unique_lock lock(mu_);
  for (const auto& c : conns_) c->close();
  cv_.notify_all();
  cv_.wait(lock, [this] { return threads_ == 0; });
}

size_t RelayNode::waiting() {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

void RelayNode::track(const platform::ConnPtr& conn, bool add) {
  std::lock_guard lock(mu_);
  if (add) {
    conns_.insert(conn);
  } else {
    conns_.erase(conn);
    --threads_;
    // Notified while mu_ is held, so stop() cannot return and let the object be destroyed before
    // this call is over.
    cv_.notify_all();
  }
}

void RelayNode::acceptLoop() {
  for (;;) {
    auto accepted = listener_->accept();
    if (!accepted) return;
    platform::ConnPtr tcp = *accepted;
    {
      std::lock_guard lock(mu_);
      if (stopping_) {
        tcp->close();
        return;
      }
      // Counted before the thread exists, so stop() cannot see zero while one is about to start.
      ++threads_;
      conns_.insert(tcp);
    }
    std::thread([this, tcp] {
      serve(tcp);
      tcp->close();
      track(tcp, false);
    }).detach();
  }
}

void RelayNode::serve(platform::ConnPtr tcp) {
  // One deadline covers the TLS handshake and the whole opening message, so a slow peer cannot
  // stretch it step by step.
  auto deadline = SteadyClock::now() + timeouts_.handshake;
  auto tls = platform::tlsAccept(tcp, tls_, deadline);
  if (!tls) return;
  platform::ConnPtr conn = *tls;
  conn->setDeadline(deadline);
  std::array<uint8_t, 6> head{};
  if (!conn->readFull(head)) return;
  std::string_view magic(reinterpret_cast<const char*>(head.data()), 4);
  bool receiverSide = magic == kRelayReceiverMagic;
  if (!receiverSide && magic != kRelayPhoneMagic) return;
  // Big-endian length: bytes 0x01 0x2C mean 300. It is checked before the ticket buffer is
  // allocated.
  size_t len = (size_t{head[4]} << 8) | head[5];
  if (len == 0 || len > kMaxRelayTicket) return;
  std::string ticket(len, '\0');
  if (!conn->readFull({reinterpret_cast<uint8_t*>(ticket.data()), len})) return;
  conn->setDeadline(std::nullopt);

  auto point = state_.rendezvousFor(ticket, receiverSide);
  RelayBehaviour behaviour = state_.relayBehaviour();
  // Only a known ticket is held in silence or given the configured byte; an unknown one gets 0 in
  // any mode.
  if (point && behaviour.mode == RelayMode::silent) return holdSilently(conn);
  if (!point || behaviour.mode == RelayMode::refuse) {
    uint8_t no = point ? behaviour.refuseByte : 0;
    (void)conn->writeAll({&no, 1});
    return;
  }
  meet(conn, *point, receiverSide);
}

void RelayNode::meet(const platform::ConnPtr& conn, const std::string& point, bool receiverSide) {
  // Each side registers under its own role and looks for the opposite one, so two phones with the
  // same point are never joined.
  const std::string mine = point + (receiverSide ? "|receiver" : "|phone");
  const std::string other = point + (receiverSide ? "|phone" : "|receiver");
  std::shared_ptr<Waiter> partner;
  {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(other);
    if (it != waiting_.end()) {
      partner = it->second;
      // Marked and removed under one lock, so a second arrival cannot claim the same waiter, and
      // the waiter knows it must not just leave.
      partner->taken = true;
      waiting_.erase(it);
    }
  }
  if (partner) {
    const uint8_t one = 1;
    bool answered = partner->conn->writeAll({&one, 1}) && conn->writeAll({&one, 1});
    if (answered) state_.tunnelJoined(point);
    {
      std::lock_guard lock(mu_);
      partner->partner = conn;
      partner->answered = answered;
      partner->handed = true;
    }
    cv_.notify_all();
    // This thread copies towards the partner; the waiter's own thread copies the other way.
    if (answered) pipe(conn, partner->conn, {});
    partner->conn->close();
    return;
  }

  auto w = std::make_shared<Waiter>();
  w->conn = conn;
  {
    std::lock_guard lock(mu_);
    waiting_.emplace(mine, w);
  }
  auto until = SteadyClock::now() + (receiverSide ? timeouts_.receiverWait : timeouts_.phoneWait);
  // Leaves this side's entry if no partner has claimed it; true when one has.
  auto leaveUnlessTaken = [&] {
    std::unique_lock lock(mu_);
    if (!w->taken) {
      for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        // Compares the pointer and not the key, so only this connection's own entry is removed.
        if (it->second == w) {
          waiting_.erase(it);
          break;
        }
      }
      return false;
    }
    // A partner is already writing to this connection, so its result is awaited instead of closing
    // underneath it.
    cv_.wait(lock, [&] { return w->handed; });
    return true;
  };
  // Bytes a side sends before it is joined belong to the stream and are passed on later.
  Bytes early;
  std::array<uint8_t, 4096> buf{};
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (w->handed) break;
    }
    if (stopping_ || SteadyClock::now() >= until) {
      if (!leaveUnlessTaken()) return;
      break;
    }
    conn->setReadDeadline(SteadyClock::now() + kSlice);
    auto n = conn->readSome(buf);
    if (n) {
      early.insert(early.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(*n));
      // Past 1 MiB the wait is given up in the same way as after a read error, unless a partner
      // has already claimed this side.
      if (early.size() <= kMaxEarlyBytes) continue;
    } else if (n.error() == platform::kTimeout) {
      continue;
    }
    if (!leaveUnlessTaken()) return;
    break;
  }
  // Without this the 100 ms read deadline would still apply in pipe, and a short pause would end
  // the tunnel.
  conn->setReadDeadline(std::nullopt);
  platform::ConnPtr to;
  bool answered = false;
  {
    std::lock_guard lock(mu_);
    to = w->partner;
    answered = w->answered;
  }
  if (answered && to) pipe(conn, to, std::move(early));
}

// Early bytes go first to keep the stream in order. Closing both ends when one direction stops
// also ends the opposite copy, which runs in another thread.
void RelayNode::pipe(const platform::ConnPtr& from, const platform::ConnPtr& to, Bytes early) {
  bool ok = early.empty() || to->writeAll(early).ok();
  std::array<uint8_t, 64 * 1024> buf{};
  while (ok) {
    auto n = from->readSome(buf);
    if (!n) break;
    ok = to->writeAll({buf.data(), *n}).ok();
  }
  from->close();
  to->close();
}

// Reads and discards without answering until the peer goes away or the node stops; a timeout only
// leads to another look at stopping_.
void RelayNode::holdSilently(const platform::ConnPtr& conn) {
  std::array<uint8_t, 256> buf{};
  while (!stopping_) {
    conn->setReadDeadline(SteadyClock::now() + kSlice);
    auto n = conn->readSome(buf);
    if (!n && n.error() != platform::kTimeout) return;
  }
}

}  // namespace pelicove::devservice
