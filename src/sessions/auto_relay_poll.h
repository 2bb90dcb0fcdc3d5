// Relay polling for trusted phones: every 3 s the service is asked, for each trusted device,
// whether that phone waits at a relay node; one that does is met there and served as an
// "Auto Relay" stream. Nothing of it is logged or shown.
#pragma once

#include <chrono>
#include <string>

#include "autobackup/ledger_types.h"
#include "platform/https_client.h"
#include "sessions/session_registry.h"

namespace pelicove {

inline constexpr std::chrono::seconds kAutoRelayPollTimeout{8};
// Relay attempts running at once for one device: the one it waits for now and one still dialling
// for a wait the phone gave up.
inline constexpr int kMaxAutoRelayAttemptsPerDevice = 2;

// Runs until shutdown on a start-up task thread, a pass every Config::autoRelayPollEvery; sends
// nothing while automatic transfers wait for a fresh pairing after an explicit exit.
void autoRelayPollLoop(SessionRegistry& a) EXCLUDES(a.mu);
// One device's poll through client; a waiting phone starts one relay attempt per reply id, and
// none while kMaxAutoRelayAttemptsPerDevice run for the device.
void pollAutoRelayDevice(SessionRegistry& a, const platform::HttpsClient& client,
                         const std::string& libraryID, const autoDeviceRecord& d) EXCLUDES(a.mu);

}  // namespace pelicove
