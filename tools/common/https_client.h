// A small HTTPS client (libcurl) for the tools and the tests. It never uses a proxy, so requests
// to a loopback service stay on loopback.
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
  // Servers are verified against this PEM file alone; empty: the system's trusted roots.
  std::string caFile;
  std::chrono::milliseconds timeout{15'000};
  size_t maxBody = 8u << 20;
};

struct HttpsResponse {
  long status = 0;
  std::string body;
  std::string contentType;
};

// Transport failures (refused, TLS verification, time-out, a body above maxBody) are errors;
// any HTTP status is a response.
Result<HttpsResponse> httpsRequest(const HttpsRequest& request);

// Convenience for JSON calls.
Result<HttpsResponse> httpsJson(const std::string& method, const std::string& url,
                                const std::string& body, const std::string& caFile,
                                const std::string& bearer = "");

}  // namespace pelicove::tools
