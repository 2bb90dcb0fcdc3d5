// What the development pairing service knows and how it answers: sessions, trusted phones
// waiting at a relay, tickets, and the failures a test has scripted. Transport-free, so tests
// and the fuzz target drive it directly; the HTTPS server and the relay node sit on top.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "devservice/service_bodies.h"
#include "sessions/local_session.h"

namespace pelicove::devservice {

struct ServiceSettings {
  std::string baseURL;                 // https://host:port, no trailing slash
  std::vector<RelayCandidate> relays;  // the relay nodes offered with every session
  std::chrono::seconds pairLifetime{600};
  std::chrono::seconds resumeLifetime{7 * 24 * 3600};
  std::chrono::seconds autoRelayLifetime{120};
  // Knobs of a broken service, for tests. freshPollIds: every relay poll answers that the phone
  // waits, with a new id and ticket each time. pollRelays: the relays a poll reply names, the
  // first ones of `relays` (0: all of them).
  bool freshPollIds = false;
  size_t pollRelays = 0;
};

struct ApiRequest {
  std::string method;
  std::string path;           // without the query
  std::string query;          // after '?', may be empty
  std::string authorization;  // the Authorization header
  std::string body;
};

struct ApiReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

enum class RelayMode { normal, refuse, silent };

struct RelayBehaviour {
  RelayMode mode = RelayMode::normal;
  uint8_t refuseByte = 0;
};

// One session as the service holds it; a copy for tests and the admin listing.
struct SessionInfo {
  std::string id;
  std::string qrURL;
  std::string pairingURI;
  std::string receiverToken;
  std::string receiverRelayTicket;
  std::string receiverPublicKey;
  std::string receiverName;
  std::vector<CandidateBody> candidates;
  bool paired = false;
  std::string senderToken;
  std::string phoneRelayTicket;
  std::string phoneName;
  Time createdAt;
  Time pairExpiresAt;
  Time resumeExpiresAt;
  int statusCalls = 0;
  int registerCalls = 0;
};

class ServiceState {
 public:
  explicit ServiceState(ServiceSettings settings);

  // Answers one call of any route, the admin routes included.
  ApiReply handle(const ApiRequest& request);

  // The relay node's questions. A ticket names a meeting point: the receiver's tunnel and the
  // phone's connection with tickets for the same point are joined.
  std::optional<std::string> rendezvousFor(std::string_view ticket, bool receiverSide);
  void tunnelJoined(const std::string& rendezvous);
  RelayBehaviour relayBehaviour();

  // Control for tests (the admin routes do the same).
  void scriptNextReply(std::string pathPrefix, int status, std::string body = "");
  void setUpdatePolicy(std::string policyJson);
  void setRelayBehaviour(RelayBehaviour behaviour);
  void setBaseURL(std::string url);
  void setRelays(std::vector<RelayCandidate> relays);
  void setFreshPollIds(bool fresh, size_t pollRelays = 0);
  std::vector<SessionInfo> sessions();  // newest first
  std::optional<SessionInfo> session(const std::string& id);

  // The service's clock; tests pin it.
  void setClock(std::function<std::chrono::system_clock::time_point()> clock);
  std::chrono::system_clock::time_point now();

 private:
  struct Session {
    SessionInfo info;
    std::string pairCode;
    std::string qrKey;
    Bytes qrPng;
    uint64_t order = 0;
  };
  struct AutoSlot {
    std::string id;
    std::string deviceID;
    std::string libraryID;
    std::string authToken;
    std::string receiverTicket;
    std::string phoneTicket;
    Time expiresAt;
    bool joined = false;
    uint64_t order = 0;
  };
  struct Scripted {
    std::string pathPrefix;
    int status = 0;
    std::string body;
  };

  ApiReply route(const ApiRequest& request);
  ApiReply createSession(const ApiRequest& request);
  ApiReply qrImage(const std::string& key);
  ApiReply receiverStatus(const std::string& id, const ApiRequest& request);
  ApiReply receiverRegister(const std::string& id, const ApiRequest& request);
  ApiReply relayPoll(const ApiRequest& request);
  std::string announceLocked(const RelayPollBody& body);
  json::OrderedJson pollRelaysLocked() const;
  ApiReply phoneLookup(const ApiRequest& request, bool pair);
  ApiReply phoneRefresh(const ApiRequest& request);
  ApiReply phoneAnnounce(const ApiRequest& request);
  ApiReply adminSessions();
  ApiReply adminControl(const std::string& what, const ApiRequest& request);

  Time nowLocked() const;
  bool aliveLocked(const Session& s, const Time& now) const;
  Session* findLocked(const std::string& id);
  ApiReply phoneSessionReplyLocked(const Session& s) const;
  void pruneLocked();

  std::mutex mu_;
  ServiceSettings settings_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, AutoSlot> slots_;
  std::deque<Scripted> scripted_;
  std::string policy_;
  RelayBehaviour relay_;
  uint64_t order_ = 0;
  std::function<std::chrono::system_clock::time_point()> now_ = std::chrono::system_clock::now;
};

}  // namespace pelicove::devservice
