// The client update policy published by the pairing service, as normalised and kept in memory.
#pragma once

#include <string>

namespace pelicove {

struct windowsClientUpdatePolicy {
  std::string Platform;
  std::string LatestVersion;
  std::string MinimumVersion;
  std::string Level;
  bool Mandatory = false;
  std::string UpdateURL;
};

}  // namespace pelicove
