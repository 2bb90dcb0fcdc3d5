// Calls to the pairing service: one function per call, each with its path, headers, body and
// accepted statuses. They take the client and the base URL, so they need no App state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/rfc3339.h"
#include "network/candidate.h"
#include "platform/https_client.h"
#include "service/update_policy_types.h"

namespace pelicove {

inline constexpr std::chrono::seconds kServiceTimeout{35};
inline constexpr std::chrono::seconds kQRTimeout{15};
inline constexpr std::chrono::seconds kRelayPollTimeout{8};

inline constexpr std::size_t kServiceErrorBodyLimit = 4096;
inline constexpr std::size_t kQRImageLimit = 2 * 1024 * 1024;
inline constexpr std::size_t kRelayPollReplyLimit = 32 * 1024;
inline constexpr std::size_t kUpdatePolicyLimit = 32768;
// Relays kept of a reply's list, in its order; the rest are ignored (and logged once).
inline constexpr std::size_t kMaxRelaysPerReply = 8;
// Replies with no limit of their own; far above anything the service sends.
inline constexpr std::size_t kServiceReplyLimit = 1024 * 1024;

// Body of session creation and receiver registration.
struct SessionCreate {
  std::string ReceiverPublicKey;  // standard Base64 with padding
  std::vector<Candidate> Candidates;
  std::string ReceiverName;
};
SessionCreate makeSessionCreate(ByteView publicKey, std::vector<Candidate> candidates,
                                std::string receiverName);
std::string encodeSessionCreate(const SessionCreate& body);

struct SessionCreateReply {
  std::string ID;
  std::string QRURL;
  std::string ReceiverToken;
  std::string ReceiverRelayTicket;
  std::vector<RelayCandidate> Relays;
  Time PairExpiresAt;
  Time ResumeExpiresAt;
  int64_t ProtocolVersion = 0;
};

struct SessionStatusReply {
  bool Paired = false;
  std::string SenderToken;
};

struct ReceiverRegisterReply {
  std::vector<RelayCandidate> Relays;
  std::string ReceiverRelayTicket;
};

struct autoRelayPollRequest {
  std::string DeviceID;
  std::string LibraryID;
  std::string AuthToken;
};
std::string encodeAutoRelayPollRequest(const autoRelayPollRequest& body);

struct autoRelayPollReply {
  std::string ID;
  int64_t ProtocolVersion = 0;
  std::vector<RelayCandidate> Relays;
  std::string ReceiverRelayTicket;
};

// Reply decoders: member names match without regard to letter case; any bytes are safe. Relay
// lists keep their first kMaxRelaysPerReply entries.
// Also refuses a reply without an id or with a protocol version below 5.
Result<SessionCreateReply> decodeSessionCreateReply(std::string_view body);
Result<SessionStatusReply> decodeSessionStatusReply(std::string_view body);
Result<ReceiverRegisterReply> decodeReceiverRegisterReply(std::string_view body);
// Also refuses an id that fails safeID, no relays or an empty ticket.
Result<autoRelayPollReply> decodeAutoRelayPollReply(std::string_view body);
// Reads the first JSON value only; what follows it is ignored.
Result<windowsClientUpdatePolicy> decodeUpdatePolicy(std::string_view body);

// Create session. A transport failure is the error; any HTTP answer is a value.
struct SessionCreateOutcome {
  long status = 0;
  std::string refusal;                        // up to 4096 bytes of the body when not 201
  std::optional<SessionCreateReply> session;  // status 201 and a usable reply
  int64_t serviceDateUnixSeconds = 0;         // the reply's Date; 0 when it gave none
};
Result<SessionCreateOutcome> requestSession(const platform::HttpsClient& client,
                                            std::string_view baseURL, const SessionCreate& body);

// QR image: the PNG bytes. Errors: "QR HTTP %d", or the transport's (bodies over 2 MiB too).
Result<std::string> fetchQRImage(const platform::HttpsClient& client, const std::string& url);

// Session status, asked for pairing only. Errors: "invalid local session", "status HTTP %d",
// "bad session status", or the transport's.
Result<bool> fetchSessionPaired(const platform::HttpsClient& client, std::string_view baseURL,
                                const std::string& sessionID, const std::string& receiverToken);

// Session status, asked for the sender token. Errors: "status HTTP %d", "session not paired",
// or the transport's.
Result<std::string> fetchSenderToken(const platform::HttpsClient& client, std::string_view baseURL,
                                     const std::string& sessionID,
                                     const std::string& receiverToken);

// Register receiver. Any 2xx succeeds; the reply is empty when its body does not decode.
// Errors: "register HTTP %d", or the transport's.
Result<std::optional<ReceiverRegisterReply>> registerReceiver(const platform::HttpsClient& client,
                                                              std::string_view baseURL,
                                                              const std::string& sessionID,
                                                              const std::string& receiverToken,
                                                              const SessionCreate& body);

// Relay poll: empty on 204. Errors: "relay poll HTTP %d", "bad relay poll reply", or the
// transport's.
Result<std::optional<autoRelayPollReply>> pollAutoRelay(const platform::HttpsClient& client,
                                                        std::string_view baseURL,
                                                        const autoRelayPollRequest& body);

// Update policy: at most the first 32,768 bytes of the body, for decodeUpdatePolicy.
// Errors: "HTTP %d", or the transport's.
Result<std::string> fetchUpdatePolicy(const platform::HttpsClient& client, std::string_view baseURL,
                                      std::string_view version);

}  // namespace pelicove
