// Headlines and colour classes shared by the progress events and the sender's status reports.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/strformat.h"
#include "wire/modes.h"

namespace pelicove {

inline constexpr const char* kAutoReceivingHeadline = "Auto Backup \u00b7 receiving from iPhone";

inline std::string manualReceivingHeadline(ReceiveMode mode) {
  return "Receiving from iPhone \u00b7 " + std::string(modeName(mode));
}

// A transfer or file refused for want of room: needed bytes (including the reserve kept free) in
// megabytes of 1,000,000 bytes rounded up, the free ones rounded down, so the gap never looks
// smaller than it is.
inline std::string notEnoughSpaceHeadline(int64_t neededBytes, int64_t freeBytes) {
  constexpr int64_t kMB = 1'000'000;
  const int64_t needed = neededBytes <= 0 ? 0 : (neededBytes - 1) / kMB + 1;
  return strformat("not enough free space on the PC: %lld MB needed, %lld MB free",
                   static_cast<long long>(needed),
                   static_cast<long long>(std::max<int64_t>(freeBytes, 0) / kMB));
}

// Direct streams show as good, relayed ones as a warning: they are slower and cost the relay.
inline std::string modeKind(ReceiveMode mode) {
  return isRelayed(mode) ? "warn" : "good";
}

}  // namespace pelicove
