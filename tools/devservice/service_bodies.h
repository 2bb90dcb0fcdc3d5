// Request bodies the development service accepts and the JSON it answers with. Decoding is
// lenient in the product's way (keys without regard to letter case, unknown keys ignored); the
// checks each call needs on top of that live here too, so that any bytes give an error value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "sessions/local_session.h"

namespace pelicove::devservice {

struct CandidateBody {
  std::string Host;
  int64_t Port = 0;
  std::string Kind;
};

// What a receiver posts to create a session and to register.
struct SessionCreateBody {
  std::string ReceiverPublicKey;
  std::vector<CandidateBody> Candidates;
  std::string ReceiverName;
};

struct RelayPollBody {
  std::string DeviceID;
  std::string LibraryID;
  std::string AuthToken;
};

// The phone's side: looking a session up from its QR code, pairing, refreshing.
struct PhoneSessionBody {
  std::string Session;
  std::string Code;
  std::string PhoneName;
  std::string SenderToken;
};

struct ScriptedReplyBody {
  std::string Path;
  int64_t Status = 0;
  std::string Body;
};

struct RelayModeBody {
  std::string Mode;
  int64_t RefuseByte = 0;
};

void decodeFields(json::Reader& r, CandidateBody& out);
void decodeFields(json::Reader& r, SessionCreateBody& out);
void decodeFields(json::Reader& r, RelayPollBody& out);
void decodeFields(json::Reader& r, PhoneSessionBody& out);
void decodeFields(json::Reader& r, ScriptedReplyBody& out);
void decodeFields(json::Reader& r, RelayModeBody& out);

// Also requires a JSON object, a public key of 32 bytes in standard Base64 and usable
// candidates.
Result<SessionCreateBody> parseSessionCreate(std::string_view body);
// Also requires a JSON object with all three members non-empty and a safe device id.
Result<RelayPollBody> parseRelayPoll(std::string_view body);
Result<PhoneSessionBody> parsePhoneSession(std::string_view body);
Result<ScriptedReplyBody> parseScriptedReply(std::string_view body);
Result<RelayModeBody> parseRelayMode(std::string_view body);
// Any JSON object.
Status checkJsonObject(std::string_view body);

json::OrderedJson encodeRelays(const std::vector<RelayCandidate>& relays);
json::OrderedJson encodeCandidates(const std::vector<CandidateBody>& candidates);

}  // namespace pelicove::devservice
