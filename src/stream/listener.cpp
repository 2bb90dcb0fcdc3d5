/*
 * Opens the listening ports, accepts connections and shuts both down. Each listener has an accept
 * loop on its own thread, which hands every admitted connection to a stream thread holding one of
 * the acceptSem slots. stopNetwork relies on the reverse order: the loops end first, then the
 * streams they started.
 */
#include "stream/listener.h"

#include "base/log.h"
#include "base/strformat.h"
#include "stream/handshake.h"
#include "wire/modes.h"

namespace pelicove {
namespace {

// Leaves port untouched and returns null when nothing in the range can be bound, or when first is
// above last.
platform::ListenerPtr bindFirstFree(const std::string& host, int first, int last, int& port) {
  for (int p = first; p <= last; ++p) {
    auto l = platform::listenTcp(host, p);
    if (l) {
      port = (*l)->port();
      return std::move(l).value();
    }
  }
  return nullptr;
}

void startAcceptThread(StreamHost& a, platform::ListenerPtr l) {
  MutexLock lock(a.listeners.mu);
  a.listeners.acceptThreads.emplace_back(
      [&a, l = std::move(l)] { acceptLoop(a, l, ConnMode::Direct); });
}

}  // namespace

ListenPorts listenPorts(Listeners& l) {
  MutexLock lock(l.mu);
  return {l.listenPort, l.listenPort6};
}

Status startListener(StreamHost& a) {
  const Config& c = a.config;
  int port4 = 0;
  auto l4 = bindFirstFree(c.listenAddress4, c.portFirst4, c.portLast4, port4);
  if (!l4) return fail(strformat("TCP ports %d-%d are unavailable", c.portFirst4, c.portLast4));
  int port6 = 0;
  auto l6 = bindFirstFree(c.listenAddress6, c.portFirst6, c.portLast6, port6);
  {
    // The block ends before startAcceptThread is called, because that function locks mu itself.
    Listeners& ls = a.listeners;
    MutexLock lock(ls.mu);
    ls.listener = l4;
    ls.listenPort = port4;
    ls.listener6 = l6;
    ls.listenPort6 = l6 ? port6 : 0;
  }
  startAcceptThread(a, l4);
  if (l6) startAcceptThread(a, l6);
  return {};
}

void acceptLoop(StreamHost& a, platform::ListenerPtr listener, ConnMode mode) {
  for (;;) {
    auto accepted = listener->accept();
    if (!accepted) return;
    platform::ConnPtr conn = std::move(accepted).value();
    if (a.services.updateBlocksNewTransfers()) {
      conn->close();
      continue;
    }
    // With all slots taken, a new connection is closed at once instead of waiting, so the loop
    // stays free to accept.
    if (!a.listeners.acceptSem.try_acquire()) {
      conn->close();
      continue;
    }
    // Each acquired slot is released once: by the stream thread when it ran, or below when it
    // could not be started.
    if (!a.streamThreads.spawn([&a, conn, mode] {
          handleStream(a, conn, mode);
          a.listeners.acceptSem.release();
        })) {
      conn->close();
      a.listeners.acceptSem.release();
    }
  }
}

void stopNetwork(StreamHost& a, std::chrono::milliseconds timeout) {
  platform::ListenerPtr l4, l6;
  std::vector<std::thread> accepts;
  // Loops that dial out (relay tunnels) end too, instead of opening the next tunnel.
  a.life.markShuttingDown();
  closeStatusBoard(a.board);
  {
    Listeners& ls = a.listeners;
    MutexLock lock(ls.mu);
    l4 = ls.listener;
    l6 = ls.listener6;
    // Taking the threads out of the list lets them be joined without holding mu.
    accepts.swap(ls.acceptThreads);
  }
  if (l4) l4->close();
  if (l6) l6->close();
  for (auto& t : accepts) {
    if (t.joinable()) t.join();
  }
  // A stream thread may track its connection just after a sweep, so sweep until all are gone.
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<platform::ConnPtr> conns;
    {
      MutexLock lock(a.conns.mu);
      conns.assign(a.conns.activeConns.begin(), a.conns.activeConns.end());
    }
    for (auto& c : conns) c->close();
    conns.clear();
    // The time limit is tested only after this wait, so even a zero timeout gets one sweep; with
    // 120 ms, the passes end near 50, 100 and 150 ms, and the third is the last.
    if (a.streamThreads.waitIdle(std::chrono::milliseconds(50))) return;
    if (std::chrono::steady_clock::now() >= until) break;
  }
  logLine("stream threads still running at stop");
}

}  // namespace pelicove
