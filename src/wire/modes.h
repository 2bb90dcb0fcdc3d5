// How a stream arrived (connection mode) and what the receive context is told (receive mode).
// The names are the texts the status line shows.
#pragma once

#include <optional>
#include <string_view>

namespace pelicove {

enum class ConnMode { Direct, Relay, AutoRelay };

enum class ReceiveMode { Direct, Relay, AutoDirect, AutoRelay };

constexpr std::string_view modeName(ConnMode m) {
  switch (m) {
    case ConnMode::Direct:
      return "Direct";
    case ConnMode::Relay:
      return "Relay";
    case ConnMode::AutoRelay:
      return "Auto Relay";
  }
  return {};
}

constexpr std::string_view modeName(ReceiveMode m) {
  switch (m) {
    case ReceiveMode::Direct:
      return "Direct";
    case ReceiveMode::Relay:
      return "Relay";
    case ReceiveMode::AutoDirect:
      return "Auto Direct";
    case ReceiveMode::AutoRelay:
      return "Auto Relay";
  }
  return {};
}

constexpr bool isAutomatic(ReceiveMode m) {
  return m == ReceiveMode::AutoDirect || m == ReceiveMode::AutoRelay;
}

constexpr bool isRelayed(ReceiveMode m) {
  return m == ReceiveMode::Relay || m == ReceiveMode::AutoRelay;
}

// A paired session keeps the connection's name: a manual session may also arrive through the
// automatic relay.
constexpr ReceiveMode manualReceiveMode(ConnMode m) {
  switch (m) {
    case ConnMode::Direct:
      return ReceiveMode::Direct;
    case ConnMode::Relay:
      return ReceiveMode::Relay;
    case ConnMode::AutoRelay:
      return ReceiveMode::AutoRelay;
  }
  return ReceiveMode::Direct;
}

// An automatic stream comes directly or through the automatic relay, never through a session's
// relay.
constexpr std::optional<ReceiveMode> automaticReceiveMode(ConnMode m) {
  switch (m) {
    case ConnMode::Direct:
      return ReceiveMode::AutoDirect;
    case ConnMode::AutoRelay:
      return ReceiveMode::AutoRelay;
    case ConnMode::Relay:
      break;
  }
  return std::nullopt;
}

}  // namespace pelicove
