/*
 * Translates the tools' plain request struct into the platform client's request, sends it and
 * copies back status and body. The JSON helper only fills in such a struct and goes through the
 * same path, so it keeps the struct's default time-out and body limit.
 */
#include "common/https_client.h"

#include "platform/https_client.h"

namespace pelicove::tools {

Result<HttpsResponse> httpsRequest(const HttpsRequest& request) {
  // The CA file also stands in for the system's roots, so nothing else is trusted.
  platform::HttpsClient client(request.timeout, request.caFile, request.caFile);
  platform::HttpRequest r;
  r.method = request.method;
  r.url = request.url;
  for (const auto& [name, value] : request.headers) r.headers.push_back({name, value});
  if (request.method != "GET") r.body = request.body;
  r.bodyLimit = request.maxBody;
  // Error replies get the same limit as successful ones.
  r.errorBodyLimit = request.maxBody;
  auto reply = client.send(r);
  if (!reply) return reply.takeError();
  return HttpsResponse{reply->status, std::move(reply->body)};
}

Result<HttpsResponse> httpsJson(const std::string& method, const std::string& url,
                                const std::string& body, const std::string& caFile,
                                const std::string& bearer) {
  HttpsRequest r;
  r.method = method;
  r.url = url;
  r.body = body;
  r.caFile = caFile;
  // The type is set for every method but GET, even when body is empty.
  if (method != "GET") r.headers.emplace_back("Content-Type", "application/json");
  if (!bearer.empty()) r.headers.emplace_back("Authorization", "Bearer " + bearer);
  return httpsRequest(r);
}

}  // namespace pelicove::tools
