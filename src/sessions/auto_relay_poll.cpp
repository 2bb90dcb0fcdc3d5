/*
 * Asks the pairing service about each trusted device and turns a usable reply into a relay attempt
 * on a thread of its own. pollAutoRelayDevice claims a slot under a.mu before it spawns
 * meetAtRelay, and the slot is given back when that ends or when the spawn is refused. A slot is
 * two registry entries that change together: the key in autoRelayLoops and the device's count in
 * autoRelayAttempts.
 */
#include "sessions/auto_relay_poll.h"

#include <vector>

#include "autobackup/auto_tokens.h"
#include "autobackup/devices.h"
#include "base/ids.h"
#include "service/service_client.h"
#include "sessions/relay_dial.h"
#include "stream/handshake.h"

namespace pelicove {
namespace {

// Undoes what claimAttemptLocked took.
void releaseAttemptLocked(SessionRegistry& a, const std::string& deviceID, const std::string& key)
    REQUIRES(a.mu) {
  a.autoRelayLoops.erase(key);
  auto it = a.autoRelayAttempts.find(deviceID);
  // Erasing at zero keeps the map to devices that have an attempt running.
  if (it != a.autoRelayAttempts.end() && --it->second <= 0) a.autoRelayAttempts.erase(it);
}

// One attempt per reply id, and a few per device: a service answering with a fresh id at every
// poll would otherwise start a thread every 3 s, each dialling for minutes.
bool claimAttemptLocked(SessionRegistry& a, const std::string& deviceID, const std::string& key)
    REQUIRES(a.mu) {
  if (a.autoRelayLoops.contains(key)) return false;
  // A device not yet in the map starts at 0. With the limit of 2, a third reply id is refused
  // while two attempts run, and nothing has been changed that would need undoing.
  int& running = a.autoRelayAttempts[deviceID];
  if (running >= kMaxAutoRelayAttemptsPerDevice) return false;
  ++running;
  a.autoRelayLoops.insert(key);
  return true;
}

// Tries the relays in the reply's order; the first ready tunnel is served on this thread.
void meetAtRelay(SessionRegistry& a, const autoRelayPollReply& reply, const std::string& deviceID,
                 const std::string& key) {
  for (const auto& rc : reply.Relays) {
    auto tunnel = dialRelay(a, rc, reply.ReceiverRelayTicket);
    if (!tunnel) continue;
    handleStream(a.stream, *tunnel, ConnMode::AutoRelay);
    break;
  }
  // Reached after a served stream and after every dial failed alike.
  MutexLock lock(a.mu);
  releaseAttemptLocked(a, deviceID, key);
}

}  // namespace

void autoRelayPollLoop(SessionRegistry& a) {
  const platform::HttpsClient client(kAutoRelayPollTimeout, a.config.caFile);
  for (;;) {
    if (a.life.shuttingDown()) return;
    const bool blocked = a.life.autoResumeBlocked();
    if (!blocked) {
      const TrustedDevices trusted = trustedDevices(a.ledger);
      const std::string& libraryID = trusted.libraryID;
      for (const auto& d : trusted.devices) {
        if (libraryID.empty() || d.DeviceID.empty() || d.SharedSecret.empty()) continue;
        pollAutoRelayDevice(a, client, libraryID, d);
      }
    }
    // The pause begins after the pass, so slow polls lengthen the cycle instead of overlapping.
    if (!a.life.sleepUnlessShuttingDown(a.config.autoRelayPollEvery)) return;
  }
}

void pollAutoRelayDevice(SessionRegistry& a, const platform::HttpsClient& client,
                         const std::string& libraryID, const autoDeviceRecord& d) {
  auto token = autoRelayAuthToken(d.SharedSecret);
  if (!token) return;
  auto polled = pollAutoRelay(client, a.config.serviceURL,
                              autoRelayPollRequest{d.DeviceID, libraryID, *token});
  if (!polled || !*polled) return;
  autoRelayPollReply reply = std::move(**polled);
  if (!safeID(reply.ID) || reply.Relays.empty() || reply.ReceiverRelayTicket.empty()) return;
  std::string key = "auto|" + reply.ID;
  {
    MutexLock lock(a.mu);
    if (!claimAttemptLocked(a, d.DeviceID, key)) return;
  }
  // The thread owns its reply and id, since d belongs to the caller's list. reply is moved from
  // even when the spawn is refused, so the release below uses d and key.
  if (!a.streamThreads.spawn([&a, reply = std::move(reply), deviceID = d.DeviceID, key] {
        meetAtRelay(a, reply, deviceID, key);
      })) {
    MutexLock lock(a.mu);
    releaseAttemptLocked(a, d.DeviceID, key);
  }
}

}  // namespace pelicove
