// A manual pairing session as the receiver keeps it. Persistence lives with the session store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/rfc3339.h"
#include "network/candidate.h"

namespace pelicove {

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
