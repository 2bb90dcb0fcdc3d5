// Headlines and colour classes shared by the progress events and the sender's status reports.
#pragma once

#include <string>

#include "wire/modes.h"

namespace pelicove {

inline constexpr const char* kAutoReceivingHeadline = "Auto Backup \u00b7 receiving from iPhone";

inline std::string manualReceivingHeadline(ReceiveMode mode) {
  return "Receiving from iPhone \u00b7 " + std::string(modeName(mode));
}

// Direct streams show as good, relayed ones as a warning: they are slower and cost the relay.
inline std::string modeKind(ReceiveMode mode) {
  return isRelayed(mode) ? "warn" : "good";
}

}  // namespace pelicove
