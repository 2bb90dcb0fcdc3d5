// Request bodies and reply decoding of the pairing service.
#include <atomic>
#include <sstream>

#include "base/codec.h"
#include "base/ids.h"
#include "base/json.h"
#include "base/log.h"
#include "service/service_client.h"

namespace pelicove {
namespace {

// Relay entries are read through a type of this file so that the session store stays free to
// give RelayCandidate a coding of its own.
struct RelayEntry {
  RelayCandidate value;
};

void decodeFields(json::Reader& r, RelayEntry& out) {
  r.field("nodeId", out.value.NodeID)
      .field("host", out.value.Host)
      .field("port", out.value.Port)
      .field("region", out.value.Region)
      .field("tlsServerName", out.value.TLSServerName);
}

// Which replies have already said that they named too many relays.
enum class RelayReply { create, registration, poll };

// The first kMaxRelaysPerReply entries: every relay costs a thread and a connection, and a list
// of thousands (a broken service) must not become thousands of them. Said once per kind of reply.
std::vector<RelayCandidate> unwrap(std::vector<RelayEntry> entries, RelayReply kind) {
  // Lives as long as the process and is shared by all threads. The enum value is the index here
  // and in kNames, so a new kind of reply needs its place in both arrays.
  static std::atomic<bool> told[3];
  if (entries.size() > kMaxRelaysPerReply) {
    // The exchange sets the flag and returns its old value in one step, so of several threads
    // arriving together exactly one logs.
    if (!told[static_cast<int>(kind)].exchange(true)) {
      static constexpr const char* kNames[] = {"session", "register", "relay poll"};
      logf(
          "pairing service named %zu relays in a %s reply; the relays after the first %zu are "
          "ignored",
          entries.size(), kNames[static_cast<int>(kind)], kMaxRelaysPerReply);
    }
    // Cut before the copy is built, so 20 entries leave 8 to move, in the order the service sent
    // them.
    entries.resize(kMaxRelaysPerReply);
  }
  std::vector<RelayCandidate> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e.value));
  return out;
}

// Relays are decoded beside the reply because their element type differs from the one in
// SessionCreateReply. The reply's own Relays stays empty until unwrap fills it.
struct CreateFields {
  SessionCreateReply reply;
  std::vector<RelayEntry> relays;
};

void decodeFields(json::Reader& r, CreateFields& out) {
  r.field("ID", out.reply.ID)
      .field("QRURL", out.reply.QRURL)
      .field("ReceiverToken", out.reply.ReceiverToken)
      .field("ReceiverRelayTicket", out.reply.ReceiverRelayTicket)
      .field("Relays", out.relays)
      .field("PairExpiresAt", out.reply.PairExpiresAt)
      .field("ResumeExpiresAt", out.reply.ResumeExpiresAt)
      .field("ProtocolVersion", out.reply.ProtocolVersion);
}

struct StatusFields {
  SessionStatusReply reply;
};

void decodeFields(json::Reader& r, StatusFields& out) {
  r.field("paired", out.reply.Paired).field("senderToken", out.reply.SenderToken);
}

// Holds only the raw parts; decodeReceiverRegisterReply builds the reply from them once the list
// has been cut.
struct RegisterFields {
  std::vector<RelayEntry> relays;
  std::string ticket;
};

void decodeFields(json::Reader& r, RegisterFields& out) {
  r.field("relays", out.relays).field("receiverRelayTicket", out.ticket);
}

struct PollFields {
  autoRelayPollReply reply;
  std::vector<RelayEntry> relays;
};

void decodeFields(json::Reader& r, PollFields& out) {
  r.field("id", out.reply.ID)
      .field("protocolVersion", out.reply.ProtocolVersion)
      .field("relays", out.relays)
      .field("receiverRelayTicket", out.reply.ReceiverRelayTicket);
}

struct PolicyFields {
  windowsClientUpdatePolicy policy;
};

void decodeFields(json::Reader& r, PolicyFields& out) {
  r.field("platform", out.policy.Platform)
      .field("latestVersion", out.policy.LatestVersion)
      .field("minimumVersion", out.policy.MinimumVersion)
      .field("level", out.policy.Level)
      .field("mandatory", out.policy.Mandatory)
      .field("updateURL", out.policy.UpdateURL);
}

// Starts as an explicit array so that no candidates are sent as [] and not as null.
json::OrderedJson encodeCandidates(const std::vector<Candidate>& candidates) {
  json::OrderedJson list = json::OrderedJson::array();
  for (const auto& c : candidates) {
    json::OrderedJson item;
    item["host"] = c.Host;
    item["port"] = c.Port;
    item["kind"] = c.Kind;
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace

SessionCreate makeSessionCreate(ByteView publicKey, std::vector<Candidate> candidates,
                                std::string receiverName) {
  // Encodes the raw key bytes here, so encodeSessionCreate can write the member out as plain text.
  return SessionCreate{base64Encode(publicKey), std::move(candidates), std::move(receiverName)};
}

// Serves both session creation and registration, so a change to these members alters both
// requests. They are written in the order assigned.
std::string encodeSessionCreate(const SessionCreate& body) {
  json::OrderedJson out;
  out["receiverPublicKey"] = body.ReceiverPublicKey;
  out["candidates"] = encodeCandidates(body.Candidates);
  out["receiverName"] = body.ReceiverName;
  return json::encodeCompact(out);
}

std::string encodeAutoRelayPollRequest(const autoRelayPollRequest& body) {
  json::OrderedJson out;
  out["deviceId"] = body.DeviceID;
  out["libraryId"] = body.LibraryID;
  out["authToken"] = body.AuthToken;
  return json::encodeCompact(out);
}

Result<SessionCreateReply> decodeSessionCreateReply(std::string_view body) {
  auto decoded = json::decode<CreateFields>(body);
  if (!decoded) return decoded.takeError();
  // ProtocolVersion starts at 0 and ID empty, so a reply that sets neither is refused by the same
  // test. Version 4 fails and 5 passes.
  if (decoded->reply.ID.empty() || decoded->reply.ProtocolVersion < 5) {
    return fail("invalid server response");
  }
  // Done after the check, so a refused reply cannot use up the one warning about too many relays.
  decoded->reply.Relays = unwrap(std::move(decoded->relays), RelayReply::create);
  return std::move(decoded->reply);
}

// Asks nothing beyond a body that decodes: an unpaired session or an empty token is a valid answer
// here, and fetchSenderToken does the stricter check.
Result<SessionStatusReply> decodeSessionStatusReply(std::string_view body) {
  auto decoded = json::decode<StatusFields>(body);
  if (!decoded) return decoded.takeError();
  return std::move(decoded->reply);
}

Result<ReceiverRegisterReply> decodeReceiverRegisterReply(std::string_view body) {
  auto decoded = json::decode<RegisterFields>(body);
  if (!decoded) return decoded.takeError();
  // No minimum applies, unlike for a poll reply: an empty relay list or ticket is passed on for
  // the caller to deal with.
  return ReceiverRegisterReply{unwrap(std::move(decoded->relays), RelayReply::registration),
                               std::move(decoded->ticket)};
}

Result<autoRelayPollReply> decodeAutoRelayPollReply(std::string_view body) {
  auto decoded = json::decode<PollFields>(body);
  if (!decoded) return decoded.takeError();
  // Has to run before the check below, which looks at reply.Relays: until the entries are moved
  // there the list is empty and every reply would be refused.
  decoded->reply.Relays = unwrap(std::move(decoded->relays), RelayReply::poll);
  const auto& reply = decoded->reply;
  if (!safeID(reply.ID) || reply.Relays.empty() || reply.ReceiverRelayTicket.empty()) {
    return fail("bad relay poll reply");
  }
  // Moves from decoded, since the reference named reply is const and moving from it would copy.
  return std::move(decoded->reply);
}

// Parses by hand instead of through json::decode, because the body may carry further text after
// its first value. Malformed JSON surfaces as an exception, which is turned into an ordinary error
// so that callers see only a Result.
Result<windowsClientUpdatePolicy> decodeUpdatePolicy(std::string_view body) {
  // The stream operator reads one value and leaves whatever follows unread.
  json::Json value;
  try {
    std::istringstream in{std::string(body)};
    in >> value;
  } catch (const json::Json::exception& e) {
    return fail(std::string("json: ") + e.what());
  }
  PolicyFields fields;
  // A JSON null counts as a policy with nothing set: the defaults are returned and the reader is
  // never asked to take fields from it.
  if (value.is_null()) return fields.policy;
  json::Reader r(value);
  decodeFields(r, fields);
  // Checked once after all fields have been read, so a policy filled only in part before an error
  // is never returned.
  if (!r.ok()) return fail(r.error());
  return fields.policy;
}

}  // namespace pelicove
