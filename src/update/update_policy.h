// The service's update policy: checked as a whole, and what it means for this client.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "service/update_policy_types.h"

namespace pelicove {

// The download page rule: https, no user information or fragment, a host that is productDomain
// or a sub-domain of it, and a percent-decoded path of "/download" or under "/download/".
bool validClientUpdateURL(std::string_view text, std::string_view productDomain);

// Each field normalised; the first violation as the error ("wrong platform", "bad latest
// version", "bad minimum version", "minimum newer than latest", "bad update level", "unsafe
// update URL").
Result<windowsClientUpdatePolicy> normalizeClientUpdatePolicy(windowsClientUpdatePolicy policy,
                                                              std::string_view productDomain);

struct EffectiveUpdate {
  bool available = false;
  std::string level;  // "normal", "recommended" or "critical" when available; else empty
};

// The policy's errors, or "bad local version".
Result<EffectiveUpdate> effectiveClientUpdate(std::string_view version,
                                              const windowsClientUpdatePolicy& policy,
                                              std::string_view productDomain);

}  // namespace pelicove
