// Third rung: the sandboxed receiver listening on loopback (ephemeral ports), its log in the
// sandbox, and senders that dial it. The listeners and stream threads stop in TearDown.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "stream_session.h"
#include "test_support.h"

namespace pelicove::testing {

using namespace std::chrono_literals;

// Checks cond every 5 ms until it holds or the time is up.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 10s);

class ListeningReceiverTest : public StreamSessionTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Lets a derived fixture replace services, sessions and folders before any stream thread can
  // read them.
  virtual void installServices() {}
  // Builds the sandbox from the options (with the log), runs configure, then the listeners.
  void startListening(const std::function<void(App&)>& configure = {});

  int port() const { return port_; }
  TestSender connect();
  std::string logText() { return readFile(tmp.path() / "Logs" / "pelicove.log"); }

 private:
  int port_ = 0;
};

}  // namespace pelicove::testing
