// The HTTP side of the pairing-service calls.
#include "service/service_client.h"

#include "base/strformat.h"

namespace pelicove {
namespace {

using platform::HttpReply;
using platform::HttpRequest;

// Drops all trailing slashes of the base, because the paths passed in begin with their own:
// "base//" and "/api" join as "base/api".
std::string endpoint(std::string_view baseURL, std::string_view path) {
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  return std::string(baseURL) + std::string(path);
}

std::string receiverPath(const std::string& sessionID, std::string_view action) {
  return "/api/v5/session/" + sessionID + "/receiver/" + std::string(action);
}

// Sets the general reply limits; a caller that needs a tighter one overrides it on the returned
// request, as pollAutoRelay does.
HttpRequest jsonPost(std::string url, std::string body) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = std::move(body);
  r.bodyLimit = kServiceReplyLimit;
  r.errorBodyLimit = kServiceErrorBodyLimit;
  return r;
}

platform::HttpHeader bearer(const std::string& token) {
  return {"Authorization", "Bearer " + token};
}

bool success(long status) {
  return status >= 200 && status <= 299;
}

// Shared by both status questions. The method is left at the default of HttpRequest, and anything
// but a 200 becomes an error here, so the callers can go straight to decoding the body.
Result<HttpReply> sessionStatus(const platform::HttpsClient& client, std::string_view baseURL,
                                const std::string& sessionID, const std::string& token) {
  HttpRequest r;
  r.url = endpoint(baseURL, receiverPath(sessionID, "status"));
  r.headers.push_back(bearer(token));
  r.bodyLimit = kServiceReplyLimit;
  r.errorBodyLimit = kServiceErrorBodyLimit;
  auto reply = client.send(r);
  if (!reply) return reply;
  if (reply->status != 200) return fail(strformat("status HTTP %ld", reply->status));
  return reply;
}

}  // namespace

Result<SessionCreateOutcome> requestSession(const platform::HttpsClient& client,
                                            std::string_view baseURL, const SessionCreate& body) {
  auto reply =
      client.send(jsonPost(endpoint(baseURL, "/api/v5/session"), encodeSessionCreate(body)));
  if (!reply) return reply.takeError();
  SessionCreateOutcome out;
  out.status = reply->status;
  out.serviceDateUnixSeconds = reply->dateUnixSeconds;
  // A refusal is returned as a value, not an error, so the caller can still see the status, the
  // service's date and the start of the body.
  if (reply->status != 201) {
    // Cut again here so that the outcome holds at most 4096 bytes, however much of the body the
    // client delivered.
    out.refusal = reply->body.substr(0, kServiceErrorBodyLimit);
    return out;
  }
  auto decoded = decodeSessionCreateReply(reply->body);
  // A 201 whose body does not decode leaves session empty and is still no error. Callers must test
  // session, not just the status.
  if (decoded) out.session = std::move(*decoded);
  return out;
}

Result<std::string> fetchQRImage(const platform::HttpsClient& client, const std::string& url) {
  HttpRequest r;
  // Used as given, without endpoint(), and no bearer token is sent along with it.
  r.url = url;
  r.bodyLimit = kQRImageLimit;
  r.errorBodyLimit = kServiceErrorBodyLimit;
  auto reply = client.send(r);
  if (!reply) return reply.takeError();
  if (reply->status != 200) return fail(strformat("QR HTTP %ld", reply->status));
  return std::move(reply->body);
}

Result<bool> fetchSessionPaired(const platform::HttpsClient& client, std::string_view baseURL,
                                const std::string& sessionID, const std::string& receiverToken) {
  // Checked before any request is made: an empty id would leave a gap in the path, and an empty
  // token a bearer header with nothing in it.
  if (sessionID.empty() || receiverToken.empty()) return fail("invalid local session");
  auto reply = sessionStatus(client, baseURL, sessionID, receiverToken);
  if (!reply) return reply.takeError();
  auto decoded = decodeSessionStatusReply(reply->body);
  if (!decoded) return fail("bad session status");
  return decoded->Paired;
}

Result<std::string> fetchSenderToken(const platform::HttpsClient& client, std::string_view baseURL,
                                     const std::string& sessionID,
                                     const std::string& receiverToken) {
  auto reply = sessionStatus(client, baseURL, sessionID, receiverToken);
  if (!reply) return reply.takeError();
  auto decoded = decodeSessionStatusReply(reply->body);
  // Three cases share one error: a body that does not decode, a session not yet paired, and a
  // paired one without a token. A caller that gets a value can thus rely on it being non-empty.
  if (!decoded || !decoded->Paired || decoded->SenderToken.empty()) {
    return fail("session not paired");
  }
  return std::move(decoded->SenderToken);
}

Result<std::optional<ReceiverRegisterReply>> registerReceiver(const platform::HttpsClient& client,
                                                              std::string_view baseURL,
                                                              const std::string& sessionID,
                                                              const std::string& receiverToken,
                                                              const SessionCreate& body) {
  auto r =
      jsonPost(endpoint(baseURL, receiverPath(sessionID, "register")), encodeSessionCreate(body));
  // Added to the Content-Type that jsonPost has already set; unlike session creation, this call
  // has to prove which receiver it speaks for.
  r.headers.push_back(bearer(receiverToken));
  auto reply = client.send(r);
  if (!reply) return reply.takeError();
  if (!success(reply->status)) return fail(strformat("register HTTP %ld", reply->status));
  auto decoded = decodeReceiverRegisterReply(reply->body);
  // The service has already answered with a 2xx by now, so an unreadable body costs only the
  // relays and the ticket and does not turn the registration into a failure.
  if (!decoded) return std::optional<ReceiverRegisterReply>{};
  return std::optional<ReceiverRegisterReply>{std::move(*decoded)};
}

Result<std::optional<autoRelayPollReply>> pollAutoRelay(const platform::HttpsClient& client,
                                                        std::string_view baseURL,
                                                        const autoRelayPollRequest& body) {
  auto r = jsonPost(endpoint(baseURL, "/api/v5/auto/relay/poll"), encodeAutoRelayPollRequest(body));
  // Replaces the 1 MiB that jsonPost allows with 32 KiB; the limit for error bodies stays as it
  // was.
  r.bodyLimit = kRelayPollReplyLimit;
  auto reply = client.send(r);
  if (!reply) return reply.takeError();
  // Must come before the success test: 204 is also a 2xx, and its missing body would go on to the
  // decoder and end as "bad relay poll reply".
  if (reply->status == 204) return std::optional<autoRelayPollReply>{};
  if (!success(reply->status)) return fail(strformat("relay poll HTTP %ld", reply->status));
  auto decoded = decodeAutoRelayPollReply(reply->body);
  if (!decoded) return fail("bad relay poll reply");
  return std::optional<autoRelayPollReply>{std::move(*decoded)};
}

Result<std::string> fetchUpdatePolicy(const platform::HttpsClient& client, std::string_view baseURL,
                                      std::string_view version) {
  HttpRequest r;
  r.url = endpoint(baseURL, "/api/v5/update/windows?version=" + std::string(version));
  // Asks caches on the way to check with the service before answering, so that a stored policy is
  // not served unchecked.
  r.headers.push_back({"Cache-Control", "no-cache"});
  r.bodyLimit = kUpdatePolicyLimit;
  // A long body is cut instead of failing the call. This fits decodeUpdatePolicy, which stops
  // after the first JSON value: text beyond that value may be lost without harm, but a cut inside
  // the value makes decoding fail.
  r.truncateBody = true;
  r.errorBodyLimit = kServiceErrorBodyLimit;
  auto reply = client.send(r);
  if (!reply) return reply.takeError();
  if (reply->status != 200) return fail(strformat("HTTP %ld", reply->status));
  return std::move(reply->body);
}

}  // namespace pelicove
