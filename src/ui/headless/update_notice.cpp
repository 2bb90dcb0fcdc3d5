/*
 * Chooses the terminal's update line by level, with a plain line for whatever is neither critical
 * nor an undismissed recommendation.
 */
#include "ui/headless/update_notice.h"

namespace pelicove {

std::string updateNoticeLine(const UpdateNotice& n) {
  if (!n.available) return {};
  const std::string& latest = n.latest;
  const std::string& address = n.address;
  // Dismissal is not looked at here. HeadlessUI recognises this text by its first word, so keep
  // "critical" in front.
  if (n.level == "critical") {
    return "critical update required: new transfers are blocked until Pelicove " + latest +
           " is installed from " + address;
  }
  if (n.level == "recommended" && !n.dismissed) {
    return "update recommended: Pelicove " + latest + " from " + address +
           " (\"later\" hides this until the next check)";
  }
  return "update available: Pelicove " + latest + " from " + address;
}

}  // namespace pelicove
