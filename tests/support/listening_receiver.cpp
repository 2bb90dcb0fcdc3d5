/*
 * Brings the sandboxed receiver up on real listeners and takes it down again. Setup ends by
 * storing the listening port in port_, which connect dials, so senders can only be made after
 * startListening. TearDown stops the network first, while the app still exists.
 */
#include "listening_receiver.h"

#include <thread>

#include "stream/listener.h"

namespace pelicove::testing {

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the clock, so even a zero timeout gets one check.
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
}

void ListeningReceiverTest::SetUp() {
  startListening();
}

void ListeningReceiverTest::startListening(const std::function<void(App&)>& configure) {
  options.log = true;
  StreamSessionTest::SetUp();
  App& a = *box.app;
  if (configure) configure(a);
  installServices();
  ASSERT_TRUE(startListener(a.stream).ok());
  std::lock_guard lock(a.listeners.mu);
  port_ = a.listeners.listenPort;
}

void ListeningReceiverTest::TearDown() {
  if (box.app) stopNetwork(box.app->stream, 10s);
  StreamSessionTest::TearDown();
}

TestSender ListeningReceiverTest::connect() {
  auto s = TestSender::connect(port_);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
  return std::move(s).value();
}

}  // namespace pelicove::testing
