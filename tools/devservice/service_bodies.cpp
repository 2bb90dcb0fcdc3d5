/*
 * Turns request text into typed bodies, and relay or candidate lists into JSON. Each parse
 * function goes through one shared template, which parses the text, insists on an object and fills
 * the struct through the decodeFields overload for its type; checks that belong to a single call
 * follow after that. A failure comes back as an error value, and the service state answers it with
 * status 400. Nothing here keeps state between calls.
 */
#include "devservice/service_bodies.h"

#include "base/codec.h"
#include "base/ids.h"
#include "sessions/session_json.h"

namespace pelicove::devservice {
namespace {

// The reader remembers a field error instead of stopping the chain, so it is asked once at the
// end. A half-filled struct is dropped then and does not reach the caller.
template <class T>
Result<T> decodeObject(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return fail("body is not JSON");
  if (!parsed->is_object()) return fail("body is not a JSON object");
  T out{};
  json::Reader r(*parsed);
  decodeFields(r, out);
  if (!r.ok()) return fail(r.error());
  return out;
}

}  // namespace

void decodeFields(json::Reader& r, CandidateBody& out) {
  r.field("host", out.Host).field("port", out.Port).field("kind", out.Kind);
}

void decodeFields(json::Reader& r, SessionCreateBody& out) {
  r.field("receiverPublicKey", out.ReceiverPublicKey)
      .field("candidates", out.Candidates)
      .field("receiverName", out.ReceiverName);
}

void decodeFields(json::Reader& r, RelayPollBody& out) {
  r.field("deviceId", out.DeviceID)
      .field("libraryId", out.LibraryID)
      .field("authToken", out.AuthToken);
}

void decodeFields(json::Reader& r, PhoneSessionBody& out) {
  r.field("session", out.Session)
      .field("code", out.Code)
      .field("phoneName", out.PhoneName)
      .field("senderToken", out.SenderToken);
}

void decodeFields(json::Reader& r, ScriptedReplyBody& out) {
  r.field("path", out.Path).field("status", out.Status).field("body", out.Body);
}

void decodeFields(json::Reader& r, RelayModeBody& out) {
  r.field("mode", out.Mode).field("refuseByte", out.RefuseByte);
}

Result<SessionCreateBody> parseSessionCreate(std::string_view body) {
  auto out = decodeObject<SessionCreateBody>(body);
  if (!out) return out;
  // The decoded bytes serve only this length check. The struct keeps the Base64 text, which later
  // goes out to phones as it came in.
  auto key = base64Decode(out->ReceiverPublicKey);
  if (!key || key->size() != 32) return fail("receiverPublicKey must be 32 bytes in Base64");
  for (const auto& c : out->Candidates) {
    // The port is held in 64 bits, so 65536 is refused here and not wrapped to 0. An empty
    // candidate list passes.
    if (c.Host.empty() || c.Host.size() > 64 || c.Port < 1 || c.Port > 65535)
      return fail("bad candidate");
  }
  if (out->Candidates.size() > 64) return fail("too many candidates");
  if (out->ReceiverName.size() > 256) return fail("receiverName too long");
  return out;
}

Result<RelayPollBody> parseRelayPoll(std::string_view body) {
  auto out = decodeObject<RelayPollBody>(body);
  if (!out) return out;
  if (!safeID(out->DeviceID) || out->LibraryID.empty() || out->AuthToken.empty())
    return fail("deviceId, libraryId and authToken are required");
  return out;
}

Result<PhoneSessionBody> parsePhoneSession(std::string_view body) {
  auto out = decodeObject<PhoneSessionBody>(body);
  if (!out) return out;
  // Code and sender token are not checked here because each call needs just one of them; the
  // absent one stays empty.
  if (!safeID(out->Session)) return fail("bad session");
  if (out->PhoneName.size() > 256) return fail("phoneName too long");
  return out;
}

Result<ScriptedReplyBody> parseScriptedReply(std::string_view body) {
  auto out = decodeObject<ScriptedReplyBody>(body);
  if (!out) return out;
  // The range also keeps the later cast to int lossless.
  if (out->Status < 100 || out->Status > 599) return fail("status must be 100 to 599");
  return out;
}

Result<RelayModeBody> parseRelayMode(std::string_view body) {
  auto out = decodeObject<RelayModeBody>(body);
  if (!out) return out;
  if (out->Mode != "normal" && out->Mode != "refuse" && out->Mode != "silent")
    return fail("mode must be normal, refuse or silent");
  // 1 is the byte the relay node sends when both sides are joined, so a refusal must not use it. A
  // missing member counts as 0 and passes.
  if (out->RefuseByte < 0 || out->RefuseByte > 255 || out->RefuseByte == 1)
    return fail("refuseByte must be 0 or 2 to 255");
  return out;
}

Status checkJsonObject(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return fail("body is not a JSON object");
  return {};
}

json::OrderedJson encodeRelays(const std::vector<RelayCandidate>& relays) {
  return json::Writer().value(relays);
}

json::OrderedJson encodeCandidates(const std::vector<CandidateBody>& candidates) {
  // Starting from an array makes an empty list come out as [] and not as null.
  auto out = json::OrderedJson::array();
  for (const auto& c : candidates) {
    json::OrderedJson j;
    j["host"] = c.Host;
    j["port"] = c.Port;
    j["kind"] = c.Kind;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace pelicove::devservice
