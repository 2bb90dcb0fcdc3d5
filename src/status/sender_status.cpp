/*
 * Turns a state word reported by the sender into a task change and a status line. "failed" and
 * "cancelled" end the task, "preparing" activates it, and other words leave both as they are. The
 * task and the line change under one lock, so no reader sees one without the other; the repaint
 * follows after release because refresh takes the lock itself.
 */
#include <algorithm>

#include "base/strformat.h"
#include "base/text.h"
#include "receive/handlers.h"
#include "status/status_texts.h"
#include "status/transfer_tasks.h"

namespace pelicove {

void senderStatus(App& a, ReceiveMode mode, const std::string& transferID, const std::string& state,
                  int64_t fileCount, const std::string& autoDeviceID) {
  const std::string lower = asciiLower(state);
  const bool automatic = isAutomatic(mode) || transferID.starts_with("auto_");
  const std::string key =
      automatic ? autoTransferTaskKey(autoDeviceID) : manualTransferTaskKey(transferID);
  {
    MutexLock lock(a.mu);
    if (automatic) ++a.autoUIRevision;
    if (lower == "failed" || lower == "cancelled") {
      // Without preserveLast the panel's last record stays that of an earlier transfer.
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
      // Null for an empty key, as when an automatic report names no device: the status line still
      // changes, but no task does.
      auto* task = activateTaskLocked(a, key, automatic);
      if (automatic) {
        if (task != nullptr) {
          task->UI.Active = true;
          task->UI.Mode = mode;
          task->UI.FileCount = count;
          task->UI.AutoDeviceID = autoDeviceID;
        }
        // An automatic task that already shows a file keeps the receiving headline instead of
        // falling back to preparing.
        a.status = task != nullptr && !task->UI.FileName.empty()
                       ? std::string(kAutoReceivingHeadline)
                       : strformat("Auto Backup \u00b7 preparing %lld item(s)\u2026", count);
      } else {
        if (task != nullptr) {
          // A manual task starts from an empty record, so no file name, byte count or speed of an
          // earlier step lingers; the automatic branch keeps those fields.
          transferUIState fresh;
          fresh.Active = true;
          fresh.Mode = mode;
          fresh.FileCount = count;
          task->UI = std::move(fresh);
        }
        const std::string name(modeName(mode));
        a.status =
            strformat("iPhone is preparing %lld file(s) \u00b7 %s\u2026", count, name.c_str());
      }
      a.statusKind = modeKind(mode);
    }
  }
  refresh(a);
}

}  // namespace pelicove
