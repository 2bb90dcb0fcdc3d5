// JSON coding of pairing sessions: the records and the whole "sessions.json" file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "sessions/local_session.h"

namespace pelicove {

template <class V>
void fields(V& v, RelayCandidate& t) {
  v("nodeId", t.NodeID);
  v("host", t.Host);
  v("port", t.Port);
  v.omitEmpty("region", t.Region);
  v.omitEmpty("tlsServerName", t.TLSServerName);
}

// Written as given; protecting the secrets is the caller's business.
template <class V>
void fields(V& v, localSession& t) {
  v("id", t.ID);
  v("receiverToken", t.ReceiverToken);
  v("receiverRelayTicket", t.ReceiverRelayTicket);
  v("relays", t.Relays);
  v("pairExpiresAt", t.PairExpiresAt);
  v("resumeExpiresAt", t.ResumeExpiresAt);
  v("createdAt", t.CreatedAt);
  v("protocolVersion", t.ProtocolVersion);
  v.omitEmpty("paired", t.Paired);
  v("pairedAt", t.PairedAt);
}

// The file's array; null entries are left out. Anything else than an array of session objects
// (or null) gives "bad local session state".
Result<std::vector<localSession>> decodeSessionsFile(std::string_view text);
// Two-space indentation; an empty list is "[]".
std::string encodeSessionsFile(const std::vector<localSession>& sessions);

}  // namespace pelicove
