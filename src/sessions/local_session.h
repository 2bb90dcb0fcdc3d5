// A manual pairing session as the receiver keeps it. Persistence lives with the session store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/rfc3339.h"

namespace pelicove {

struct RelayCandidate {
  std::string NodeID;
  std::string Host;
  int64_t Port = 0;
  std::string Region;
  std::string TLSServerName;
  bool operator==(const RelayCandidate&) const = default;
};

struct localSession {
  std::string ID;
  std::string ReceiverToken;
  std::string ReceiverRelayTicket;
  std::vector<RelayCandidate> Relays;
  Time PairExpiresAt;
  Time ResumeExpiresAt;
  Time CreatedAt;
  int64_t ProtocolVersion = 0;
  bool Paired = false;
  Time PairedAt;
  // The stored texts of a token or ticket this protection key cannot open; written back as they
  // were while the value is unchanged.
  std::string UnopenedReceiverToken;
  std::string UnopenedReceiverRelayTicket;
  bool operator==(const localSession&) const = default;
};

}  // namespace pelicove
