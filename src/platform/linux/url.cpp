#include "platform/url.h"

#include <curl/curl.h>

#include <memory>

namespace pelicove::platform {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One part; absent parts are empty, found tells them apart from empty ones where that matters.
std::string part(CURLU* u, CURLUPart which, unsigned flags, bool* found = nullptr) {
  char* value = nullptr;
  const CURLUcode rc = curl_url_get(u, which, &value, flags);
  if (found) *found = rc == CURLUE_OK;
  if (rc != CURLUE_OK || !value) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

Result<UrlParts> parseUrl(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return fail("url: out of memory");
  // No scheme is guessed and no other scheme is refused here: deciding is the caller's business.
  const std::string owned(text);
  if (curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return fail("url: does not parse");
  UrlParts p;
  p.scheme = part(u.get(), CURLUPART_SCHEME, 0);
  bool user = false, password = false, options = false;
  p.user = part(u.get(), CURLUPART_USER, 0, &user);
  (void)part(u.get(), CURLUPART_PASSWORD, 0, &password);
  (void)part(u.get(), CURLUPART_OPTIONS, 0, &options);
  p.hasUserInfo = user || password || options;
  p.host = part(u.get(), CURLUPART_HOST, 0);
  p.port = part(u.get(), CURLUPART_PORT, 0);
  p.path = part(u.get(), CURLUPART_PATH, CURLU_URLDECODE);
  p.query = part(u.get(), CURLUPART_QUERY, 0);
  p.fragment = part(u.get(), CURLUPART_FRAGMENT, 0, &p.hasFragment);
  if (p.host.empty()) return fail("url: no host");
  return p;
}

}  // namespace pelicove::platform
