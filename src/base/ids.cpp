/*
 * Tests identifiers against fixed ASCII ranges, so the locale has no effect, and joins or splits
 * automatic session ids around one shared prefix. Building an id checks nothing. Parsing applies
 * safeID to the device part, so an id built with a device id under 8 characters does not parse
 * back.
 */
#include "base/ids.h"

namespace pelicove {
namespace {

constexpr std::string_view kAutoSessionPrefix = "auto:";

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool safeID(std::string_view text) {
  if (text.size() < 8 || text.size() > 100) return false;
  for (char c : text) {
    if (!isAsciiAlnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

bool validAutoKey(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string autoSessionID(std::string_view libraryID, std::string_view deviceID) {
  std::string id(kAutoSessionPrefix);
  id.append(libraryID).append(":").append(deviceID);
  return id;
}

bool isAutoSessionID(std::string_view sessionID) {
  return sessionID.starts_with(kAutoSessionPrefix);
}

std::optional<AutoSessionParts> parseAutoSessionID(std::string_view sessionID) {
  if (!isAutoSessionID(sessionID)) return std::nullopt;
  std::string_view rest = sessionID.substr(kAutoSessionPrefix.size());
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view device = rest.substr(colon + 1);
  // safeID admits no ':', so "auto:lib:x:phone-01" is refused for its extra colon; an empty
  // library id passes.
  if (!safeID(device)) return std::nullopt;
  return AutoSessionParts{std::string(rest.substr(0, colon)), std::string(device)};
}

}  // namespace pelicove
