#include <algorithm>
#include <cctype>

#include "base/strformat.h"
#include "receive/handlers.h"
#include "status/status_texts.h"
#include "status/transfer_tasks.h"

namespace pelicove {

void senderStatus(App& a, const std::string& mode, const std::string& transferID,
                  const std::string& state, int64_t fileCount, const std::string& autoDeviceID) {
  std::string lower = state;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool automatic = mode.starts_with("Auto ") || transferID.starts_with("auto_");
  const std::string key =
      automatic ? autoTransferTaskKey(autoDeviceID) : manualTransferTaskKey(transferID);
  {
    MutexLock lock(a.mu);
    if (automatic) ++a.autoUIRevision;
    if (lower == "failed" || lower == "cancelled") {
      deactivateTaskKeyLocked(a, key, false);
      if (lower == "failed") {
        a.status = automatic ? "Auto Backup is waiting to try again"
                             : "iPhone could not prepare the selected files";
      } else {
        a.status = automatic ? "Auto Backup stopped on iPhone" : "Preparation stopped on iPhone";
      }
      a.statusKind = "warn";
    } else if (lower == "preparing") {
      const long long count = std::max<int64_t>(fileCount, 1);
      auto* task = activateTaskLocked(a, key, automatic);
      if (automatic) {
        if (task != nullptr) {
          task->UI.Active = true;
          task->UI.Mode = mode;
          task->UI.FileCount = count;
          task->UI.AutoDeviceID = autoDeviceID;
        }
        a.status = task != nullptr && !task->UI.FileName.empty()
                       ? std::string(kAutoReceivingHeadline)
                       : strformat("Auto Backup \u00b7 preparing %lld item(s)\u2026", count);
      } else {
        if (task != nullptr) {
          transferUIState fresh;
          fresh.Active = true;
          fresh.Mode = mode;
          fresh.FileCount = count;
          task->UI = std::move(fresh);
        }
        a.status =
            strformat("iPhone is preparing %lld file(s) \u00b7 %s\u2026", count, mode.c_str());
      }
      a.statusKind = modeKind(mode);
    }
  }
  refresh(a);
}

}  // namespace pelicove
