// How a stream arrived (connection mode) and what the receive context is told (receive mode).
#pragma once

#include <string_view>

namespace pelicove {

inline constexpr std::string_view kModeDirect = "Direct";
inline constexpr std::string_view kModeRelay = "Relay";
inline constexpr std::string_view kModeAutoDirect = "Auto Direct";
inline constexpr std::string_view kModeAutoRelay = "Auto Relay";

}  // namespace pelicove
