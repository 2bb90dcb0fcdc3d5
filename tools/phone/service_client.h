// The phone's calls to the development pairing service: pair from a QR code's link, refresh a
// paired session's addresses, and announce that a trusted phone waits at a relay.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "common/pairing_uri.h"
#include "phone/phone_state.h"

namespace pelicove::phone {

struct PhoneSessionReply {
  std::string SessionID;
  std::string ReceiverName;
  std::string ReceiverPublicKey;
  std::vector<SavedCandidate> Candidates;
  bool Paired = false;
  std::string SenderToken;
  std::vector<RelayCandidate> Relays;
  std::string PhoneRelayTicket;
};

struct AnnounceReply {
  std::string ID;
  std::vector<RelayCandidate> Relays;
  std::string PhoneRelayTicket;
};

void decodeFields(json::Reader& r, PhoneSessionReply& out);
void decodeFields(json::Reader& r, AnnounceReply& out);

Result<PhoneSessionReply> lookupSession(const tools::PairingURI& uri, const std::string& caFile);
Result<PhoneSessionReply> pairSession(const tools::PairingURI& uri, const std::string& caFile,
                                      const std::string& phoneName);
Result<PhoneSessionReply> refreshSession(const SavedSession& session);
Result<AnnounceReply> announceAutoRelay(const std::string& service, const std::string& caFile,
                                        const std::string& deviceId, const std::string& libraryId,
                                        const std::string& authToken);

}  // namespace pelicove::phone
