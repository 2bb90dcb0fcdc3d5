// Headlines and colour classes shared by the progress events and the sender's status reports.
#pragma once

#include <string>

namespace pelicove {

inline constexpr const char* kAutoReceivingHeadline = "Auto Backup \u00b7 receiving from iPhone";

inline std::string manualReceivingHeadline(const std::string& mode) {
  return "Receiving from iPhone \u00b7 " + mode;
}

// Direct streams show as good, relayed ones as a warning: they are slower and cost the relay.
inline std::string modeKind(const std::string& mode) {
  return mode == "Direct" || mode == "Auto Direct" ? "good" : "warn";
}

}  // namespace pelicove
