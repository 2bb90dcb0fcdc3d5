/*
 * Decides whether an update policy is acceptable and what it means for a given client version.
 * Normalising rewrites the text fields first and validates them afterwards, so the checks and the
 * returned copy see the same values. The effective result is worked out from such a copy, so
 * callers may pass a raw policy or one already normalised.
 */
#include "update/update_policy.h"

#include "base/text.h"
#include "platform/url.h"
#include "update/client_version.h"

namespace pelicove {

bool validClientUpdateURL(std::string_view text, std::string_view productDomain) {
  auto url = platform::parseUrl(trimSpace(text));
  if (!url || url->scheme != "https" || url->hasUserInfo || url->hasFragment) return false;
  const std::string host = asciiLower(url->host);
  const std::string domain = asciiLower(productDomain);
  if (domain.empty()) return false;
  // The dot stops a longer name that merely ends in the domain. For a 9-character domain and a
  // 13-character host, index 13 - 9 - 1 = 3 must hold it.
  const bool onDomain =
      host == domain || (host.size() > domain.size() + 1 && host.ends_with(domain) &&
                         host[host.size() - domain.size() - 1] == '.');
  if (!onDomain) return false;
  return url->path == "/download" || url->path.starts_with("/download/");
}

Result<windowsClientUpdatePolicy> normalizeClientUpdatePolicy(windowsClientUpdatePolicy p,
                                                              std::string_view productDomain) {
  p.Platform = asciiLower(trimSpace(p.Platform));
  p.LatestVersion = normalizeClientVersionText(p.LatestVersion);
  p.MinimumVersion = normalizeClientVersionText(p.MinimumVersion);
  p.Level = asciiLower(trimSpace(p.Level));
  p.UpdateURL = std::string(trimSpace(p.UpdateURL));

  // An empty platform passes; only a different one is refused.
  if (!p.Platform.empty() && p.Platform != "windows") return fail("wrong platform");
  if (!parseClientVersion(p.LatestVersion)) return fail("bad latest version");
  if (!parseClientVersion(p.MinimumVersion)) return fail("bad minimum version");
  // Both versions have parsed by now, so order alone decides.
  if (compareClientVersions(p.MinimumVersion, p.LatestVersion).order > 0)
    return fail("minimum newer than latest");
  if (p.Level != "normal" && p.Level != "recommended" && p.Level != "critical")
    return fail("bad update level");
  if (!validClientUpdateURL(p.UpdateURL, productDomain)) return fail("unsafe update URL");
  return p;
}

Result<EffectiveUpdate> effectiveClientUpdate(std::string_view version,
                                              const windowsClientUpdatePolicy& policy,
                                              std::string_view productDomain) {
  auto p = normalizeClientUpdatePolicy(policy, productDomain);
  if (!p) return p.takeError();
  auto latest = compareClientVersions(version, p->LatestVersion);
  if (!latest.ok) return fail("bad local version");
  // A client at or above the latest version gets no update, even when the policy is mandatory.
  if (latest.order >= 0) return EffectiveUpdate{};
  const bool belowMinimum = compareClientVersions(version, p->MinimumVersion).order < 0;
  // With latest 0.7.0, minimum 0.6.40 and level "normal", client 0.6.51 gets "normal"; raising the
  // minimum to 0.6.52 makes it "critical".
  if (belowMinimum || p->Mandatory || p->Level == "critical")
    return EffectiveUpdate{true, "critical"};
  return EffectiveUpdate{true, p->Level};
}

}  // namespace pelicove
