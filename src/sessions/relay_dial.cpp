#include "sessions/relay_dial.h"

#include <cstring>
#include <map>

#include "base/mutex.h"
#include "base/strformat.h"
#include "platform/tls.h"
#include "wire/connections.h"

namespace pelicove {
namespace {

// Loading the system's roots takes a while; one context per extra-roots file serves every dial.
Result<platform::TlsContextPtr> relayTls(const std::string& caFile) {
  static Mutex mu;
  static std::map<std::string, platform::TlsContextPtr> contexts;
  MutexLock lock(mu);
  if (auto it = contexts.find(caFile); it != contexts.end()) return it->second;
  auto made = platform::tlsClientContext(caFile);
  if (!made) return made.takeError();
  contexts[caFile] = *made;
  return *made;
}

// Sized once and filled in place: GCC 12 at -O3 misreads the growing form as an overflow.
Bytes tunnelHeader(const std::string& ticket) {
  Bytes out(kRelayTunnelMagic.size() + 2 + ticket.size());
  std::memcpy(out.data(), kRelayTunnelMagic.data(), kRelayTunnelMagic.size());
  out[4] = static_cast<uint8_t>(ticket.size() >> 8);
  out[5] = static_cast<uint8_t>(ticket.size() & 0xFF);
  if (!ticket.empty()) std::memcpy(out.data() + 6, ticket.data(), ticket.size());
  return out;
}

}  // namespace

Result<platform::ConnPtr> dialRelay(SessionRegistry& a, const RelayCandidate& rc,
                                    const std::string& ticket, const RelayDialTimes& times) {
  if (ticket.empty()) return fail("missing relay ticket");
  // The port comes from the service's reply; cut to 16 bits it would name another port.
  if (rc.Port < 1 || rc.Port > 65535) {
    return fail(strformat("invalid relay port %lld", static_cast<long long>(rc.Port)));
  }
  auto tls = relayTls(a.config.caFile);
  if (!tls) return tls.takeError();
  auto conn =
      platform::dialTls(rc.Host, static_cast<int>(rc.Port), rc.TLSServerName, *tls, times.connect);
  if (!conn) return conn.takeError();
  platform::ConnPtr c = *conn;
  if (ticket.size() > kMaxRelayTicket) {
    c->close();
    return fail("relay ticket too long");
  }
  // Tracked while it waits, so an end of the receiver closes it instead of waiting 120 s.
  trackConn(a.stream.conns, c);
  struct Untrack {
    SessionRegistry& a;
    platform::ConnPtr c;
    ~Untrack() { untrackConn(a.stream.conns, c); }
  } untrack{a, c};
  if (a.life.shuttingDown()) c->close();

  c->setWriteDeadline(platform::SteadyClock::now() + times.connect);
  if (auto st = c->writeAll(tunnelHeader(ticket)); !st) {
    c->close();
    return st.takeError();
  }
  uint8_t answer = 0;
  c->setReadDeadline(platform::SteadyClock::now() + times.join);
  if (auto st = c->readFull({&answer, 1}); !st) {
    c->close();
    return st.takeError();
  }
  if (answer != 1) {
    c->close();
    return fail("relay rejected tunnel");
  }
  c->setDeadline(std::nullopt);
  return c;
}

}  // namespace pelicove
