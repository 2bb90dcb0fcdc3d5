/*
 * Turns each request to the pairing service into one JSON POST and hands back a typed reply or an
 * error. The public functions differ in path, body fields and reply type; the shared template
 * sends, checks and decodes, and the reply type picks the decodeFields overload. Nothing is kept
 * between calls, so a senderToken from a reply must reach a SavedSession before refreshSession can
 * use it.
 */
#include "phone/service_client.h"

#include "common/https_client.h"
#include "sessions/session_json.h"

namespace pelicove::phone {
namespace {

// T needs a default constructor and a decodeFields overload for json::Reader.
template <class T>
Result<T> call(const std::string& url, const json::OrderedJson& body, const std::string& caFile) {
  auto r = tools::httpsJson("POST", url, json::encodeCompact(body), caFile);
  if (!r) return r.takeError();
  // Exactly 200 passes; a 201 or 204 becomes an error too. The message keeps at most the first 200
  // bytes of the body.
  if (r->status != 200)
    return fail("pairing service HTTP " + std::to_string(r->status) + ": " +
                r->body.substr(0, 200));
  auto parsed = json::parse(r->body);
  // An array or a bare string parses as JSON but stops here, before the Reader looks for named
  // fields.
  if (!parsed || !parsed->is_object()) return fail("pairing service: reply is not a JSON object");
  T out{};
  json::Reader reader(*parsed);
  decodeFields(reader, out);
  // Checked once after all fields, so a partly filled reply is dropped, not returned.
  if (!reader.ok()) return fail("pairing service: " + reader.error());
  return out;
}

}  // namespace

void decodeFields(json::Reader& r, PhoneSessionReply& out) {
  r.field("sessionId", out.SessionID)
      .field("receiverName", out.ReceiverName)
      .field("receiverPublicKey", out.ReceiverPublicKey)
      .field("candidates", out.Candidates)
      .field("paired", out.Paired)
      .field("senderToken", out.SenderToken)
      .field("relays", out.Relays)
      .field("phoneRelayTicket", out.PhoneRelayTicket);
}

void decodeFields(json::Reader& r, AnnounceReply& out) {
  r.field("id", out.ID).field("relays", out.Relays).field("phoneRelayTicket", out.PhoneRelayTicket);
}

Result<PhoneSessionReply> lookupSession(const tools::PairingURI& uri, const std::string& caFile) {
  return call<PhoneSessionReply>(uri.service + "/api/dev/phone/lookup",
                                 {{"session", uri.session}, {"code", uri.code}}, caFile);
}

Result<PhoneSessionReply> pairSession(const tools::PairingURI& uri, const std::string& caFile,
                                      const std::string& phoneName) {
  return call<PhoneSessionReply>(
      uri.service + "/api/dev/phone/pair",
      {{"session", uri.session}, {"code", uri.code}, {"phoneName", phoneName}}, caFile);
}

// Needs no pairing code: the saved senderToken takes its place beside the session id.
Result<PhoneSessionReply> refreshSession(const SavedSession& session) {
  return call<PhoneSessionReply>(session.Service + "/api/dev/phone/session",
                                 {{"session", session.ID}, {"senderToken", session.SenderToken}},
                                 session.CAFile);
}

Result<AnnounceReply> announceAutoRelay(const std::string& service, const std::string& caFile,
                                        const std::string& deviceId, const std::string& libraryId,
                                        const std::string& authToken) {
  // The path is appended as it stands, so service must not end in a slash: "x/" would give
  // "x//api".
  return call<AnnounceReply>(
      service + "/api/dev/phone/auto/announce",
      {{"deviceId", deviceId}, {"libraryId", libraryId}, {"authToken", authToken}}, caFile);
}

}  // namespace pelicove::phone
