#include "sessions/session_json.h"

namespace pelicove {

void decodeFields(json::Reader& r, RelayCandidate& out) {
  r.field("nodeId", out.NodeID)
      .field("host", out.Host)
      .field("port", out.Port)
      .field("region", out.Region)
      .field("tlsServerName", out.TLSServerName);
}

void decodeFields(json::Reader& r, localSession& out) {
  r.field("id", out.ID)
      .field("receiverToken", out.ReceiverToken)
      .field("receiverRelayTicket", out.ReceiverRelayTicket)
      .field("relays", out.Relays)
      .field("pairExpiresAt", out.PairExpiresAt)
      .field("resumeExpiresAt", out.ResumeExpiresAt)
      .field("createdAt", out.CreatedAt)
      .field("protocolVersion", out.ProtocolVersion)
      .field("paired", out.Paired)
      .field("pairedAt", out.PairedAt);
}

json::OrderedJson encodeRelayCandidate(const RelayCandidate& relay) {
  json::OrderedJson out = json::OrderedJson::object();
  out["nodeId"] = relay.NodeID;
  out["host"] = relay.Host;
  out["port"] = relay.Port;
  if (!relay.Region.empty()) out["region"] = relay.Region;
  if (!relay.TLSServerName.empty()) out["tlsServerName"] = relay.TLSServerName;
  return out;
}

json::OrderedJson encodeLocalSession(const localSession& s) {
  json::OrderedJson relays = json::OrderedJson::array();
  for (const auto& relay : s.Relays) relays.push_back(encodeRelayCandidate(relay));
  json::OrderedJson out = json::OrderedJson::object();
  out["id"] = s.ID;
  out["receiverToken"] = s.ReceiverToken;
  out["receiverRelayTicket"] = s.ReceiverRelayTicket;
  out["relays"] = std::move(relays);
  out["pairExpiresAt"] = formatRFC3339(s.PairExpiresAt);
  out["resumeExpiresAt"] = formatRFC3339(s.ResumeExpiresAt);
  out["createdAt"] = formatRFC3339(s.CreatedAt);
  out["protocolVersion"] = s.ProtocolVersion;
  if (s.Paired) out["paired"] = true;
  out["pairedAt"] = formatRFC3339(s.PairedAt);
  return out;
}

Result<std::vector<localSession>> decodeSessionsFile(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail("bad local session state");
  std::vector<localSession> out;
  if (parsed->is_null()) return out;
  if (!parsed->is_array()) return fail("bad local session state");
  for (const auto& item : *parsed) {
    if (item.is_null()) continue;
    localSession s;
    if (!json::decodeValue(item, s)) return fail("bad local session state");
    out.push_back(std::move(s));
  }
  return out;
}

std::string encodeSessionsFile(const std::vector<localSession>& sessions) {
  json::OrderedJson out = json::OrderedJson::array();
  for (const auto& s : sessions) out.push_back(encodeLocalSession(s));
  return json::encodeIndented(out);
}

}  // namespace pelicove
