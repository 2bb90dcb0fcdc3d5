/*
 * Holds the service's sessions, waiting phones, scripted replies and settings in memory, and
 * answers API calls from them. A call enters through handle, which takes the mutex, tries the
 * scripted replies and then routes to one handler. Handlers run with that mutex held, so they must
 * not call the public methods that lock it again. A session goes from creation through pairing to
 * resuming, while a trusted phone announces a slot that the receiver finds by polling. Both hand
 * out tickets, and rendezvousFor later turns these into the meeting point where the relay joins
 * the two sides.
 */
#include "devservice/service_state.h"

#include <algorithm>

#include "base/text.h"
#include "common/pairing_uri.h"
#include "devservice/qr_png.h"
#include "platform/crypto.h"

namespace pelicove::devservice {
namespace {

constexpr std::string_view kSessionPrefix = "/api/v5/session/";
constexpr std::string_view kQRPrefix = "/api/v5/qr/";
constexpr int64_t kProtocolVersion = 5;

ApiReply jsonReply(int status, const json::OrderedJson& body) {
  return {status, json::encodeCompact(body), "application/json"};
}

ApiReply errorReply(int status, const std::string& text) {
  json::OrderedJson body;
  body["error"] = text;
  return jsonReply(status, body);
}

// The lengths are compared first, so the constant-time comparison gets inputs of equal size. A
// sender token is empty until pairing, which is why callers check the paired flag before they
// compare it.
bool sameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::constantTimeEqual(asBytes(a), asBytes(b));
}

// The scheme is matched without regard to case, the token exactly. With "Bearer rcv_ab" the first
// 7 characters are the scheme and "rcv_ab" is compared; a header with nothing after the scheme is
// refused.
bool bearerMatches(const std::string& header, const std::string& token) {
  constexpr std::string_view kScheme = "bearer ";
  if (header.size() <= kScheme.size()) return false;
  if (!equalFoldAscii(std::string_view(header).substr(0, kScheme.size()), kScheme)) return false;
  return sameSecret(std::string_view(header).substr(kScheme.size()), token);
}

Time utc(std::chrono::system_clock::time_point tp) {
  return Time::fromSystem(tp, 0);
}

// Encoded once at construction and kept as text. It is served until the admin route or
// setUpdatePolicy replaces it.
std::string defaultPolicy() {
  json::OrderedJson p;
  p["platform"] = "windows";
  p["latestVersion"] = PELICOVE_VERSION;
  p["minimumVersion"] = "0.1.0";
  p["level"] = "normal";
  p["mandatory"] = false;
  p["updateURL"] = PELICOVE_DOWNLOAD_PAGE;
  return json::encodeCompact(p);
}

}  // namespace

ServiceState::ServiceState(ServiceSettings settings)
    : settings_(std::move(settings)), policy_(defaultPolicy()) {}

// The mutex must be held, because setClock can replace the clock function.
Time ServiceState::nowLocked() const {
  return utc(now_());
}

// Pairing switches the deadline that counts. With the default lifetimes a session made at 12:00
// ends at 12:10 unless a phone pairs before that; then it lasts until seven days after its
// creation, not after the pairing. At the exact deadline it is already over.
bool ServiceState::aliveLocked(const Session& s, const Time& t) const {
  return t < (s.info.paired ? s.info.resumeExpiresAt : s.info.pairExpiresAt);
}

// An expired session looks the same as an unknown one. The pointer goes into the map and holds
// until that entry is erased, so do not prune while using it.
ServiceState::Session* ServiceState::findLocked(const std::string& id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end() || !aliveLocked(it->second, nowLocked())) return nullptr;
  return &it->second;
}

// Runs only from some of the handlers, so expired entries can remain in the maps for a while.
// Lookups therefore test the expiry themselves.
void ServiceState::pruneLocked() {
  Time t = nowLocked();
  std::erase_if(sessions_, [&](const auto& kv) { return !aliveLocked(kv.second, t); });
  std::erase_if(slots_, [&](const auto& kv) { return !(t < kv.second.expiresAt); });
}

ApiReply ServiceState::handle(const ApiRequest& request) {
  std::lock_guard lock(mu_);
  // Admin calls skip the scripted replies, so a script with the prefix "/" cannot swallow the
  // calls that control the test. For other paths the oldest matching script wins and is used once.
  if (request.path.rfind("/admin/", 0) != 0) {
    for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
      if (request.path.rfind(it->pathPrefix, 0) != 0) continue;
      // The reply is copied before the erase destroys the entry, and the return keeps the loop
      // from advancing an invalid iterator.
      ApiReply reply{it->status, it->body, "application/json"};
      scripted_.erase(it);
      return reply;
    }
  }
  return route(request);
}

// A known path with the wrong method gives 405 and an unknown path 404. Exact paths and the longer
// prefixes need no token here; handlers check their own.
ApiReply ServiceState::route(const ApiRequest& r) {
  const std::string& p = r.path;
  auto needs = [&](const char* method) { return r.method == method; };
  if (p == "/api/v5/session") return needs("POST") ? createSession(r) : errorReply(405, "method");
  if (p == "/api/v5/auto/relay/poll")
    return needs("POST") ? relayPoll(r) : errorReply(405, "method");
  if (p == "/api/v5/update/windows") {
    return needs("GET") ? ApiReply{200, policy_, "application/json"} : errorReply(405, "method");
  }
  // The size test demands at least one character of key. For "/api/v5/qr/ab.png" the prefix is 11
  // long and the path 17, so 17 - 11 - 4 leaves the 2 characters "ab".
  if (p.rfind(kQRPrefix, 0) == 0 && p.size() > kQRPrefix.size() + 4 &&
      p.compare(p.size() - 4, 4, ".png") == 0) {
    if (!needs("GET")) return errorReply(405, "method");
    return qrImage(p.substr(kQRPrefix.size(), p.size() - kQRPrefix.size() - 4));
  }
  if (p.rfind(kSessionPrefix, 0) == 0) {
    // "ab/receiver/status" splits into the id "ab" and the tail "/receiver/status". Without a
    // slash the whole rest is the id and the empty tail ends in 404.
    std::string rest = p.substr(kSessionPrefix.size());
    size_t slash = rest.find('/');
    std::string id = rest.substr(0, slash);
    std::string tail = slash == std::string::npos ? "" : rest.substr(slash);
    if (tail == "/receiver/status")
      return needs("GET") ? receiverStatus(id, r) : errorReply(405, "method");
    if (tail == "/receiver/register")
      return needs("POST") ? receiverRegister(id, r) : errorReply(405, "method");
    return errorReply(404, "not found");
  }
  if (p == "/api/dev/phone/lookup")
    return needs("POST") ? phoneLookup(r, false) : errorReply(405, "method");
  if (p == "/api/dev/phone/pair")
    return needs("POST") ? phoneLookup(r, true) : errorReply(405, "method");
  if (p == "/api/dev/phone/session")
    return needs("POST") ? phoneRefresh(r) : errorReply(405, "method");
  if (p == "/api/dev/phone/auto/announce") {
    return needs("POST") ? phoneAnnounce(r) : errorReply(405, "method");
  }
  if (p == "/admin/sessions") return needs("GET") ? adminSessions() : errorReply(405, "method");
  if (p.rfind("/admin/", 0) == 0) {
    return needs("POST") ? adminControl(p.substr(7), r) : errorReply(405, "method");
  }
  return errorReply(404, "not found");
}

ApiReply ServiceState::createSession(const ApiRequest& r) {
  auto body = parseSessionCreate(r.body);
  if (!body) return errorReply(400, body.error());
  pruneLocked();
  // The clock is read once, so the creation time and both deadlines count from the same instant.
  auto tp = now_();
  Session s;
  s.order = ++order_;
  s.info.id = platform::randomHexID(16);
  s.info.receiverToken = "rcv_" + platform::randomHexID(24);
  s.info.receiverRelayTicket = "rrt_" + platform::randomHexID(24);
  s.info.receiverPublicKey = body->ReceiverPublicKey;
  s.info.receiverName = body->ReceiverName;
  s.info.candidates = body->Candidates;
  s.info.createdAt = utc(tp);
  s.info.pairExpiresAt = utc(tp + settings_.pairLifetime);
  s.info.resumeExpiresAt = utc(tp + settings_.resumeLifetime);
  // The reply below leaves the pair code out. It travels inside the pairing URI, which the QR
  // picture and the admin listing carry.
  s.pairCode = platform::randomHexID(12);
  s.qrKey = platform::randomHexID(16);
  s.info.qrURL = settings_.baseURL + std::string(kQRPrefix) + s.qrKey + ".png";
  s.info.pairingURI = tools::formatPairingURI({settings_.baseURL, s.info.id, s.pairCode});

  json::OrderedJson out;
  out["id"] = s.info.id;
  out["qrUrl"] = s.info.qrURL;
  out["receiverToken"] = s.info.receiverToken;
  out["receiverRelayTicket"] = s.info.receiverRelayTicket;
  out["relays"] = encodeRelays(settings_.relays);
  out["pairExpiresAt"] = formatRFC3339(s.info.pairExpiresAt);
  out["resumeExpiresAt"] = formatRFC3339(s.info.resumeExpiresAt);
  out["protocolVersion"] = kProtocolVersion;
  // The reply has taken all it needs from the session before this move empties it.
  sessions_[s.info.id] = std::move(s);
  return jsonReply(201, out);
}

// The picture is drawn at the first request and kept, which works because a session's pairing URI
// does not change after creation. A failed drawing is not kept, so the next request tries again.
ApiReply ServiceState::qrImage(const std::string& key) {
  for (auto& [id, s] : sessions_) {
    if (s.qrKey != key || !aliveLocked(s, nowLocked())) continue;
    if (s.qrPng.empty()) {
      auto png = qrPng(s.info.pairingURI);
      if (!png) return errorReply(500, png.error());
      s.qrPng = std::move(*png);
    }
    return {200, std::string(asText(s.qrPng)), "image/png"};
  }
  return errorReply(404, "not found");
}

ApiReply ServiceState::receiverStatus(const std::string& id, const ApiRequest& r) {
  Session* s = findLocked(id);
  if (s == nullptr) return errorReply(404, "unknown session");
  if (!bearerMatches(r.authorization, s->info.receiverToken))
    return errorReply(401, "unauthorized");
  // Counted after the token check, so tests see authorized polls only.
  ++s->info.statusCalls;
  json::OrderedJson out;
  out["paired"] = s->info.paired;
  out["senderToken"] = s->info.paired ? s->info.senderToken : "";
  return jsonReply(200, out);
}

ApiReply ServiceState::receiverRegister(const std::string& id, const ApiRequest& r) {
  Session* s = findLocked(id);
  if (s == nullptr) return errorReply(404, "unknown session");
  if (!bearerMatches(r.authorization, s->info.receiverToken))
    return errorReply(401, "unauthorized");
  // The body is checked before anything changes, so a bad one leaves the session and its call
  // count as they were. A good one replaces key, name and candidates together, while tickets and
  // deadlines stay.
  auto body = parseSessionCreate(r.body);
  if (!body) return errorReply(400, body.error());
  ++s->info.registerCalls;
  s->info.receiverPublicKey = body->ReceiverPublicKey;
  s->info.receiverName = body->ReceiverName;
  s->info.candidates = body->Candidates;
  json::OrderedJson out;
  out["relays"] = encodeRelays(settings_.relays);
  out["receiverRelayTicket"] = s->info.receiverRelayTicket;
  return jsonReply(200, out);
}

// A poll does not use up the slot it finds. The receiver gets the same id and ticket at each poll
// until the tunnel is joined or the slot expires, and 204 when no phone waits.
ApiReply ServiceState::relayPoll(const ApiRequest& r) {
  auto body = parseRelayPoll(r.body);
  if (!body) return errorReply(400, body.error());
  pruneLocked();
  // A broken service: a phone "waits" anew at every poll.
  if (settings_.freshPollIds) announceLocked(*body);
  const AutoSlot* newest = nullptr;
  for (auto& [id, slot] : slots_) {
    if (slot.joined || slot.deviceID != body->DeviceID || slot.libraryID != body->LibraryID ||
        !sameSecret(slot.authToken, body->AuthToken))
      continue;
    // Normally the first match in id order will do. With fresh ids each poll has just added a
    // slot, so the highest order must win: of orders 7 and 8 the reply names 8.
    if (!settings_.freshPollIds) {
      newest = &slot;
      break;
    }
    if (newest == nullptr || slot.order > newest->order) newest = &slot;
  }
  if (newest == nullptr) return {204, "", ""};
  json::OrderedJson out;
  out["id"] = newest->id;
  out["protocolVersion"] = kProtocolVersion;
  out["relays"] = pollRelaysLocked();
  out["receiverRelayTicket"] = newest->receiverTicket;
  return jsonReply(200, out);
}

json::OrderedJson ServiceState::pollRelaysLocked() const {
  // With three relays, a setting of 2 names the first two, while 0 or 5 names all three. The size
  // test also keeps the end iterator below inside the vector.
  if (settings_.pollRelays == 0 || settings_.pollRelays >= settings_.relays.size())
    return encodeRelays(settings_.relays);
  return encodeRelays(std::vector<RelayCandidate>(
      settings_.relays.begin(),
      settings_.relays.begin() + static_cast<std::ptrdiff_t>(settings_.pollRelays)));
}

// Each call adds a slot, even for a device that already waits. The id is copied out first because
// the slot is moved into the map.
std::string ServiceState::announceLocked(const RelayPollBody& body) {
  AutoSlot slot;
  slot.id = platform::randomHexID(16);
  slot.order = ++order_;
  slot.deviceID = body.DeviceID;
  slot.libraryID = body.LibraryID;
  slot.authToken = body.AuthToken;
  slot.receiverTicket = "art_" + platform::randomHexID(24);
  slot.phoneTicket = "apt_" + platform::randomHexID(24);
  slot.expiresAt = utc(now_() + settings_.autoRelayLifetime);
  const std::string id = slot.id;
  slots_[id] = std::move(slot);
  return id;
}

ApiReply ServiceState::phoneSessionReplyLocked(const Session& s) const {
  json::OrderedJson out;
  out["sessionId"] = s.info.id;
  out["receiverName"] = s.info.receiverName;
  out["receiverPublicKey"] = s.info.receiverPublicKey;
  out["candidates"] = encodeCandidates(s.info.candidates);
  out["paired"] = s.info.paired;
  // Relays, the relay ticket and the sender token are given out only after pairing. Before it the
  // phone sees the direct candidates and the pairing deadline.
  if (s.info.paired) {
    out["senderToken"] = s.info.senderToken;
    out["relays"] = encodeRelays(settings_.relays);
    out["phoneRelayTicket"] = s.info.phoneRelayTicket;
    out["resumeExpiresAt"] = formatRFC3339(s.info.resumeExpiresAt);
  } else {
    out["pairExpiresAt"] = formatRFC3339(s.info.pairExpiresAt);
  }
  return jsonReply(200, out);
}

ApiReply ServiceState::phoneLookup(const ApiRequest& r, bool pair) {
  auto body = parsePhoneSession(r.body);
  if (!body) return errorReply(400, body.error());
  // Searched directly and not through findLocked, which would hide an expired session and make the
  // 410 below impossible. Once pruned, such a session gives 404.
  auto it = sessions_.find(body->Session);
  // A wrong code looks like an unknown session, so codes cannot be probed per session.
  if (it == sessions_.end() || !sameSecret(it->second.pairCode, body->Code))
    return errorReply(404, "unknown session");
  Session& s = it->second;
  // This must come before the expiry test, which uses the resume deadline for a paired session and
  // would not speak about pairing.
  if (s.info.paired) return errorReply(409, "session already paired");
  if (!aliveLocked(s, nowLocked())) return errorReply(410, "pairing expired");
  // A plain lookup changes nothing. Pairing runs under the mutex taken by handle, so of two phones
  // with the same code the second finds the flag set and gets 409.
  if (pair) {
    s.info.paired = true;
    s.info.senderToken = "snd_" + platform::randomHexID(24);
    s.info.phoneRelayTicket = "prt_" + platform::randomHexID(24);
    s.info.phoneName = body->PhoneName;
  }
  return phoneSessionReplyLocked(s);
}

ApiReply ServiceState::phoneRefresh(const ApiRequest& r) {
  auto body = parsePhoneSession(r.body);
  if (!body) return errorReply(400, body.error());
  Session* s = findLocked(body->Session);
  // The paired test comes first because an unpaired session still has an empty sender token, which
  // a request without one could equal.
  if (s == nullptr || !s->info.paired || !sameSecret(s->info.senderToken, body->SenderToken))
    return errorReply(404, "unknown session");
  return phoneSessionReplyLocked(*s);
}

ApiReply ServiceState::phoneAnnounce(const ApiRequest& r) {
  auto body = parseRelayPoll(r.body);
  if (!body) return errorReply(400, body.error());
  pruneLocked();
  // The reference stays good because pruning ran before the slot was added. The reply holds the
  // phone's ticket only; the receiver gets its own through a poll.
  const AutoSlot& slot = slots_[announceLocked(*body)];
  json::OrderedJson out;
  out["id"] = slot.id;
  out["relays"] = encodeRelays(settings_.relays);
  out["phoneRelayTicket"] = slot.phoneTicket;
  out["expiresAt"] = formatRFC3339(slot.expiresAt);
  return jsonReply(200, out);
}

ApiReply ServiceState::adminSessions() {
  // Must run before the pointers are collected, since it erases entries they could point to.
  pruneLocked();
  std::vector<const Session*> list;
  for (const auto& [id, s] : sessions_) list.push_back(&s);
  std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->order > b->order; });
  auto out = json::OrderedJson::array();
  for (const Session* s : list) {
    json::OrderedJson j;
    j["id"] = s->info.id;
    j["qrUrl"] = s->info.qrURL;
    j["pairingUri"] = s->info.pairingURI;
    j["paired"] = s->info.paired;
    j["receiverName"] = s->info.receiverName;
    j["candidates"] = encodeCandidates(s->info.candidates);
    j["createdAt"] = formatRFC3339(s->info.createdAt);
    j["pairExpiresAt"] = formatRFC3339(s->info.pairExpiresAt);
    j["statusCalls"] = s->info.statusCalls;
    out.push_back(std::move(j));
  }
  return jsonReply(200, out);
}

ApiReply ServiceState::adminControl(const std::string& what, const ApiRequest& r) {
  if (what == "next-reply") {
    auto body = parseScriptedReply(r.body);
    if (!body) return errorReply(400, body.error());
    scripted_.push_back({body->Path, static_cast<int>(body->Status), body->Body});
    return {204, "", ""};
  }
  if (what == "update-policy") {
    if (auto st = checkJsonObject(r.body); !st) return errorReply(400, st.error());
    // The posted text is stored as it is, so clients later get it byte for byte.
    policy_ = r.body;
    return {204, "", ""};
  }
  if (what == "relay") {
    auto body = parseRelayMode(r.body);
    if (!body) return errorReply(400, body.error());
    // The parser let only three modes through, so the last branch means "normal". The refuse byte
    // is replaced as well, by 0 when the request omits it.
    relay_.mode = body->Mode == "refuse"   ? RelayMode::refuse
                  : body->Mode == "silent" ? RelayMode::silent
                                           : RelayMode::normal;
    relay_.refuseByte = static_cast<uint8_t>(body->RefuseByte);
    return {204, "", ""};
  }
  return errorReply(404, "not found");
}

// Called from outside handle, so it takes the mutex itself. For a session with the id "ab" the
// receiver's and the phone's tickets both give "manual:ab", and that equal name is what brings the
// sides together. Each ticket counts only on its own side, and the receiver may wait before a
// phone has paired.
std::optional<std::string> ServiceState::rendezvousFor(std::string_view ticket, bool receiverSide) {
  std::lock_guard lock(mu_);
  if (ticket.empty()) return std::nullopt;
  Time t = nowLocked();
  for (const auto& [id, s] : sessions_) {
    if (!aliveLocked(s, t)) continue;
    if (receiverSide && sameSecret(s.info.receiverRelayTicket, ticket)) return "manual:" + id;
    if (!receiverSide && s.info.paired && sameSecret(s.info.phoneRelayTicket, ticket))
      return "manual:" + id;
  }
  for (const auto& [id, slot] : slots_) {
    if (slot.joined || !(t < slot.expiresAt)) continue;
    if (sameSecret(receiverSide ? slot.receiverTicket : slot.phoneTicket, ticket))
      return "auto:" + id;
  }
  return std::nullopt;
}

void ServiceState::tunnelJoined(const std::string& rendezvous) {
  std::lock_guard lock(mu_);
  // Only slots of announced phones are used up by a join; a session's tickets keep working until
  // it expires. "auto:3f" leads to the slot "3f", and a slot pruned meanwhile is ignored.
  if (rendezvous.rfind("auto:", 0) != 0) return;
  auto it = slots_.find(rendezvous.substr(5));
  if (it != slots_.end()) it->second.joined = true;
}

RelayBehaviour ServiceState::relayBehaviour() {
  std::lock_guard lock(mu_);
  return relay_;
}

void ServiceState::scriptNextReply(std::string pathPrefix, int status, std::string body) {
  std::lock_guard lock(mu_);
  scripted_.push_back({std::move(pathPrefix), status, std::move(body)});
}

// The text is not checked here and is served as JSON, so the caller must pass valid JSON.
void ServiceState::setUpdatePolicy(std::string policyJson) {
  std::lock_guard lock(mu_);
  policy_ = std::move(policyJson);
}

void ServiceState::setRelayBehaviour(RelayBehaviour behaviour) {
  std::lock_guard lock(mu_);
  relay_ = behaviour;
}

// The clock is called with the mutex held, so it must not call back into this object. Stored
// deadlines stay as they are: moving the clock forward makes entries expire.
void ServiceState::setClock(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard lock(mu_);
  now_ = std::move(clock);
}

std::chrono::system_clock::time_point ServiceState::now() {
  std::lock_guard lock(mu_);
  return now_();
}

// Affects later sessions only, since existing ones keep the QR URL and pairing URI they were
// created with.
void ServiceState::setBaseURL(std::string url) {
  std::lock_guard lock(mu_);
  settings_.baseURL = std::move(url);
}

// Replies read this list when they are built, so existing sessions get the new relays at their
// next call.
void ServiceState::setRelays(std::vector<RelayCandidate> relays) {
  std::lock_guard lock(mu_);
  settings_.relays = std::move(relays);
}

void ServiceState::setFreshPollIds(bool fresh, size_t pollRelays) {
  std::lock_guard lock(mu_);
  settings_.freshPollIds = fresh;
  settings_.pollRelays = pollRelays;
}

// Unlike the admin listing this does not prune, so expired sessions can still appear. The result
// is a copy and does not follow later changes.
std::vector<SessionInfo> ServiceState::sessions() {
  std::lock_guard lock(mu_);
  std::vector<const Session*> list;
  for (const auto& [id, s] : sessions_) list.push_back(&s);
  std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->order > b->order; });
  std::vector<SessionInfo> out;
  for (const Session* s : list) out.push_back(s->info);
  return out;
}

// Finds an expired session too, as long as it has not been pruned.
std::optional<SessionInfo> ServiceState::session(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second.info;
}

}  // namespace pelicove::devservice
