/*
 * Keeps the update state in step with the service's policy and acts on it. The loop runs each
 * check, which takes the fetched body through decoding, normalising and comparison with this
 * client's version, then stores the outcome under the state's mu. The remaining functions read or
 * adjust that outcome: refusing new transfers, dismissing a recommended update, choosing the page
 * to open. The status board is refreshed only after mu is released.
 */
#include "update/update_check.h"

#include "base/log.h"
#include "platform/shell_open.h"
#include "service/service_client.h"
#include "status/transfer_tasks.h"
#include "update/client_version.h"
#include "update/update_policy.h"

namespace pelicove {
namespace {

constexpr auto kOpenerTimeLimit = std::chrono::seconds(15);

}  // namespace

void updatePolicyLoop(UpdateState& a) {
  // A false result ends the loop, here before a single check has run.
  if (!a.delayed.sleepFor(a.config.updateFirstCheck)) return;
  do {
    if (a.life.shuttingDown()) return;
    checkWindowsUpdatePolicy(a);
  } while (a.delayed.sleepFor(a.config.updateCheckEvery));
}

void checkWindowsUpdatePolicy(UpdateState& a) {
  auto body = fetchUpdatePolicy(a.http, a.config.serviceURL, kClientVersion);
  if (!body) {
    logLine("update policy check: " + body.error());
    return;
  }
  auto received = decodeUpdatePolicy(*body);
  if (!received) {
    logLine("update policy decode: " + received.error());
    return;
  }
  auto policy = normalizeClientUpdatePolicy(*received, a.config.productDomain);
  if (!policy) {
    logLine("update policy ignored: " + policy.error());
    return;
  }
  auto effective = effectiveClientUpdate(kClientVersion, *policy, a.config.productDomain);
  if (!effective) {
    logLine("update policy ignored: " + effective.error());
    return;
  }

  // Taken before a.mu because the two locks are never nested; the answer is a snapshot that may be
  // out of date when it is used below.
  bool transferActive = false;
  {
    MutexLock lock(a.board.mu);
    transferActive = anyTransferActiveLocked(a.board);
  }
  std::function<void()> present;
  {
    MutexLock lock(a.mu);
    a.updatePolicy = *policy;
    a.updateAvailable = effective->available;
    a.updateLevel = effective->level;
    a.updateChecked = true;
    const bool recommended = effective->available && effective->level == "recommended";
    const bool critical = effective->available && effective->level == "critical";
    // A dismissal survives repeated recommended results, but the sequence recommended, critical,
    // recommended ends with it cleared.
    if (!recommended) a.updateDismissed = false;
    if (!critical) a.criticalPresented = false;
    // During a transfer criticalPresented stays false, so a later check that finds no transfer
    // active still presents the update; further critical results then stay quiet.
    if (critical && !transferActive && !a.criticalPresented) {
      a.criticalPresented = true;
      present = a.onPresentCriticalUpdate;
    }
  }
  refresh(a.board);
  if (present) present();
}

bool updateBlocksNewTransfers(UpdateState& a) {
  MutexLock lock(a.mu);
  return a.updateAvailable && a.updateLevel == "critical";
}

void dismissRecommendedUpdate(UpdateState& a) {
  {
    MutexLock lock(a.mu);
    if (a.updateAvailable && a.updateLevel == "recommended") a.updateDismissed = true;
  }
  refresh(a.board);
}

std::string updatePageAddress(UpdateState& a) {
  std::string address;
  {
    MutexLock lock(a.mu);
    address = a.updatePolicy.UpdateURL;
  }
  if (validClientUpdateURL(address, a.config.productDomain)) return address;
  return a.config.downloadPage;
}

void openUpdatePage(UpdateState& a) {
  const int result =
      platform::shellOpen(updatePageAddress(a), a.config.desktopOpener, kOpenerTimeLimit);
  // ShellExecute reports success as a value above 32.
  if (result <= 32) logf("update page open failed: ShellExecute=%d", result);
}

}  // namespace pelicove
