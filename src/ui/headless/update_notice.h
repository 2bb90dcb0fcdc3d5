// The terminal's line about an available update. A terminal cannot open a browser, so the line
// carries the download page's address.
#pragma once

#include <string>

namespace pelicove {

struct UpdateNotice {
  bool available = false;
  std::string level;  // "normal", "recommended" or "critical"
  bool dismissed = false;
  std::string latest;
  std::string address;
};

// Empty when nothing is available.
std::string updateNoticeLine(const UpdateNotice& n);

}  // namespace pelicove
