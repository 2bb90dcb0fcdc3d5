// HTTPS calls for the tools and the tests, made with the receiver's own client. Given a CA file,
// a call trusts that CA alone, as a phone or test that knows only the development service should.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace pelicove::tools {

struct HttpsRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Empty: the system's trusted roots.
  std::string caFile;
  std::chrono::milliseconds timeout{15'000};
  size_t maxBody = 8u << 20;
};

struct HttpsResponse {
  long status = 0;
  std::string body;
};

// Transport failures (refused, TLS verification, time-out, a body above maxBody) are errors;
// any HTTP status is a response.
Result<HttpsResponse> httpsRequest(const HttpsRequest& request);

// A JSON call: the content type for bodies and, when given, the bearer token.
Result<HttpsResponse> httpsJson(const std::string& method, const std::string& url,
                                const std::string& body, const std::string& caFile,
                                const std::string& bearer = "");

}  // namespace pelicove::tools
