// HTTPS client of the platform: one request at a time per call, an overall time-out per request,
// server verification that cannot be switched off, and reply bodies read only up to a cap.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace pelicove::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  // A 2xx reply whose body exceeds bodyLimit fails the request, unless truncateBody is set, in
  // which case only the first bodyLimit bytes are kept.
  std::size_t bodyLimit = 1 << 20;
  bool truncateBody = false;
  // Bodies of other statuses are only shown or discarded, so they are cut, never failed.
  std::size_t errorBodyLimit = 4096;
};

struct HttpReply {
  long status = 0;
  std::string body;
  // The server's clock as its Date header gives it (Unix seconds); 0 when absent or unreadable.
  int64_t dateUnixSeconds = 0;
};

class HttpsClient {
 public:
  // caFile: a PEM file of extra trusted roots, added to the system's roots; empty for none.
  // systemRoots: a PEM bundle that stands in for the system's roots; empty for the platform's.
  // On Windows WinHTTP knows only the system's roots: caFile is read and checked, but a server
  // that only its roots vouch for is refused until they are in the user's Root store too, and
  // systemRoots fails every request.
  HttpsClient(std::chrono::milliseconds timeout, std::string caFile, std::string systemRoots = {});

  // Thread-safe; each call has a connection to itself. Connections and the loaded roots are kept
  // for later calls, since building the roots costs more CPU than a small request; roots that
  // failed to load are loaded again by the next call. Connections are close-on-exec. Transport
  // failures, time-outs and oversize bodies are errors; every HTTP status is a reply.
  Result<HttpReply> send(const HttpRequest& request) const;

  std::chrono::milliseconds timeout() const { return timeout_; }

  struct Roots;
  struct Handles;

 private:
  std::chrono::milliseconds timeout_;
  std::shared_ptr<Roots> roots_;
  std::shared_ptr<Handles> handles_;
};

}  // namespace pelicove::platform
