// Taking a URL apart, as the HTTPS client's library reads it. On Windows a strict reading of the
// generic syntax stands in: a URL that WinHTTP, libcurl and a browser could read differently
// (a backslash, a space, a second "@", a port that is not a number) fails there.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace pelicove::platform {

struct UrlParts {
  std::string scheme;  // lower case
  std::string user;    // user information, empty when there is none
  std::string host;    // without the port
  std::string port;    // as written; empty when there is none
  std::string path;    // percent-decoded
  std::string query;
  std::string fragment;
  bool hasUserInfo = false;
  bool hasFragment = false;
};

// Fails on anything that is not an absolute URL with a host.
Result<UrlParts> parseUrl(std::string_view text);

}  // namespace pelicove::platform
