// Relay polling for trusted phones: every 3 s the service is asked, for each trusted device,
// whether that phone waits at a relay node; one that does is met there and served as an
// "Auto Relay" stream. Nothing of it is logged or shown.
#pragma once

#include <chrono>
#include <string>

#include "app/app.h"
#include "autobackup/ledger_types.h"
#include "platform/https_client.h"

namespace pelicove {

inline constexpr std::chrono::seconds kAutoRelayPollEvery{3};
inline constexpr std::chrono::seconds kAutoRelayPollTimeout{8};

// Runs until shutdown on a start-up task thread; sends nothing while automatic transfers wait
// for a fresh pairing after an explicit exit.
void autoRelayPollLoop(App& a) EXCLUDES(a.mu);
// One device's poll through client; a waiting phone starts one relay attempt per reply id.
void pollAutoRelayDevice(App& a, const platform::HttpsClient& client, const std::string& libraryID,
                         const autoDeviceRecord& d) EXCLUDES(a.mu);

}  // namespace pelicove
