// Top rung of the fixture ladder: the listening receiver (its real services, the ledger loaded
// as start-up loads it, the system clock the phones share) pointed at the development pairing
// service and relay node with fresh certificates, and reference phones, all in the sandbox's
// folder and all stopped at the end of each test. Helpers wait for conditions with deadlines,
// never fixed sleeps.
//
// The receiver's own service client makes the calls. The harness can also do by hand what the
// receiver's loops do (create a session and put it into the session registry, keep one relay tunnel
// open, poll once for a waiting trusted phone), so a test of one stream needs no loop running;
// relay_tunnels_test runs the loops themselves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "devservice/devservice.h"
#include "listening_receiver.h"
#include "phone/phone.h"
#include "platform/conn.h"
#include "wire/modes.h"

namespace pelicove::testing {

// What a receiver sends a relay node for a tunnel: "PLR5", the ticket's length, the ticket.
Bytes tunnelHeader(const std::string& ticket);

// What the service answered to a session creation, as the receiver reads it.
struct CreatedSession {
  std::string id;
  std::string qrURL;
  std::string receiverToken;
  std::string receiverRelayTicket;
  std::string pairingURI;  // from the service's own records, for phones
};

class DevkitTest : public ListeningReceiverTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A second service with its own certificates (its CA is "another CA" for the first).
  std::unique_ptr<devservice::DevService> startService(const std::string& name,
                                                       devservice::DevServiceOptions o = {});

  // The receiver on loopback, pointed at the service and trusting its CA. configure runs before
  // the listeners start (services, sessions, ledger).
  App& startReceiver(const std::function<void(App&)>& configure = {});
  // The receiver with its real receive engine behind `recorded`, which keeps what every stream
  // brought and what the engine answered (recorded.forward, when unset, is the real engine).
  App& startRecordedReceiver(const std::function<void(App&)>& configure = {});
  // Direct address of the receiver's IPv4 listener.
  std::pair<std::string, int> receiverAddress();

  // Creates a session at the service with the receiver's own call, as session creation will,
  // and puts it into the session registry (without a receiver: any key, no App).
  CreatedSession createSession();

  phone::PhoneOptions phoneOptions(const std::string& name);
  // A phone paired with a new session (kept in `created`); without options it reaches the
  // receiver's listener directly.
  std::unique_ptr<phone::Phone> pairedPhone(phone::PhoneOptions o = {});
  // A file of random bytes at <tmp>/camera/<relative>.
  std::filesystem::path sample(const std::string& relative, size_t size);
  std::unique_ptr<phone::Phone> openPhone(const std::string& name = "phone",
                                          bool directToReceiver = true);

  // One tunnel as a relay wait loop opens it: dials the relay node with the ticket and, once the
  // node answers 1, serves the tunnel with handleStream in the given mode. Returns at once.
  void openTunnel(const std::string& ticket, ConnMode mode);
  // The automatic relay poll by hand: asks the service for the device until a phone waits,
  // then opens a tunnel in mode "Auto Relay".
  Status pollAndOpenAutoTunnel(const std::string& deviceId, const std::string& libraryId,
                               ByteView secret, std::chrono::milliseconds timeout = 10s);
  // The node's first answer to a tunnel with this ticket (the connection is then closed).
  Result<uint8_t> tunnelAnswer(const std::string& ticket, std::chrono::milliseconds timeout = 5s);

  std::unique_ptr<devservice::DevService> service;
  CreatedSession created;
  std::unique_ptr<App>& receiver = box.app;
  // Outlives the stream threads, which TearDown ends.
  RecordingContexts recorded;

 private:
  std::mutex tunnelsMu_;
  std::vector<platform::ConnPtr> tunnelConns_;
  std::vector<std::thread> tunnelThreads_;
};

}  // namespace pelicove::testing
