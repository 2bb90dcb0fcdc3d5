// Where the phone may reach the receiver: an address it may dial directly, as sent to the pairing
// service, and a relay node the service named.
#pragma once

#include <cstdint>
#include <string>

namespace pelicove {

struct Candidate {
  std::string Host;
  int64_t Port = 0;
  std::string Kind;
};

struct RelayCandidate {
  std::string NodeID;
  std::string Host;
  int64_t Port = 0;
  std::string Region;
  std::string TLSServerName;
  bool operator==(const RelayCandidate&) const = default;
};

}  // namespace pelicove
