/*
 * Carries a second start's request to the receiver that already holds the data folder. Both sides
 * derive the same socket path from that folder: the second start sends through
 * askRunningReceiverToShow, and the listener set up by serveShowRequests passes the request to
 * showWindowRequested.
 */
#include "app/single_instance.h"

#include <chrono>

#include "base/log.h"
#include "base/utf8_path.h"
#include "platform/files.h"
#include "platform/show_requests.h"

namespace pelicove {
namespace {

// The running receiver answers at once; this bounds a receiver that hangs.
constexpr std::chrono::milliseconds kShowRequestLimit{3000};

}  // namespace

std::filesystem::path instanceLockPath(const std::filesystem::path& dataDir) {
  return dataDir / "receiver.lock";
}

std::filesystem::path showRequestPath(const std::filesystem::path& dataDir) {
  return dataDir / "receiver.sock";
}

std::string alreadyRunningText(const std::filesystem::path& dataDir) {
  std::string holder;
  if (auto content = platform::readFile(instanceLockPath(dataDir))) {
    for (char c : *content) {
      // Keeps the leading digits, at most ten: "4821\n" gives "4821". A file that cannot be read
      // or starts with another character leaves the process part out of the text.
      if (c < '0' || c > '9' || holder.size() >= 10) break;
      holder += c;
    }
  }
  std::string text = "Pelicove is already running with the data folder " + utf8Path(dataDir);
  if (!holder.empty()) text += " (process " + holder + ")";
  text += "; this start ends";
  return text;
}

void askRunningReceiverToShow(const std::filesystem::path& dataDir) {
  if (auto st = platform::requestShow(showRequestPath(dataDir), kShowRequestLimit); !st) {
    logLine("show request to the running receiver: " + st.error());
    return;
  }
  logLine("the running receiver was asked to show its window");
}

void serveShowRequests(App& a) {
  auto listener =
      platform::listenForShowRequests(showRequestPath(a.dataDir), [&a] { showWindowRequested(a); });
  if (!listener) {
    logLine("show requests not taken: " + listener.error());
    return;
  }
  // The callback refers to the record, so the listener is stored in it rather than kept anywhere
  // that could outlive it.
  a.showRequests = std::move(*listener);
}

void showWindowRequested(App& a) {
  std::function<void()> show;
  {
    MutexLock lock(a.showMu);
    // Copied so that the front end's function runs after showMu is released.
    show = a.onShowWindow;
  }
  if (!show) {
    logLine("another start asked for the window; this front end has none");
    return;
  }
  logLine("another start asked for the window: shown");
  show();
}

}  // namespace pelicove
