/*
 * Applies the sender's preparing, failed and cancelled reports to the tasks and headline of the
 * shared status board. A report comes in through handleSenderStatus, which limits the tasks one
 * stream may open and keeps their keys in the stream's context, and goes on to senderStatus.
 * endSenderStatusTasks later closes tasks by those keys. Both sides change the board under its
 * mutex and call refresh once the lock is released.
 */
#include <algorithm>

#include "base/ids.h"
#include "base/strformat.h"
#include "base/text.h"
#include "receive/handlers.h"
#include "receive/rx_context.h"
#include "status/status_texts.h"
#include "status/transfer_tasks.h"

namespace pelicove {

namespace {

// The id prefix counts as much as the mode: "auto_7" is automatic even in a manual mode.
bool automaticStatus(ReceiveMode mode, const std::string& transferID) {
  return isAutomatic(mode) || transferID.starts_with("auto_");
}

}  // namespace

std::string senderStatusTaskKey(ReceiveMode mode, const std::string& transferID,
                                const std::string& autoDeviceID) {
  // Automatic reports of one device share a key whatever their transfer id, so the next batch
  // reuses the task.
  return automaticStatus(mode, transferID) ? autoTransferTaskKey(autoDeviceID)
                                           : manualTransferTaskKey(transferID);
}

void senderStatus(StatusBoard& a, ReceiveMode mode, const std::string& transferID,
                  const std::string& state, int64_t fileCount, const std::string& autoDeviceID) {
  const std::string lower = asciiLower(state);
  const bool automatic = automaticStatus(mode, transferID);
  const std::string key = senderStatusTaskKey(mode, transferID, autoDeviceID);
  {
    MutexLock lock(a.mu);
    // Raised for an automatic report even when its state matches no branch below.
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
      // A count of 0 or less is shown as 1.
      const long long count = std::max<int64_t>(fileCount, 1);
      auto* task = activateTaskLocked(a, key, automatic);
      if (automatic) {
        if (task != nullptr) {
          // Only these four fields are set, so a FileName already on the task survives and selects
          // the receiving headline below.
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
          // A manual task starts from a fresh state instead, which drops whatever an earlier file
          // left in it.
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

void handleSenderStatus(rxContext& ctx, const std::string& transferID, const std::string& state,
                        int64_t fileCount) {
  if (asciiLower(state) == "preparing") {
    // Only a preparing report opens a task; each costs memory and keeps the panel busy.
    if (!automaticStatus(ctx.mode, transferID) && !safeID(transferID)) return;
    const std::string key = senderStatusTaskKey(ctx.mode, transferID, ctx.logicalAutoDeviceID);
    // A key already recorded passes even at the limit, so repeated reports keep updating their
    // task; a new key at the limit drops the report.
    if (!key.empty() && !ctx.statusTaskKeys.contains(key)) {
      if (ctx.statusTaskKeys.size() >= kMaxStatusTasksPerStream) return;
      ctx.statusTaskKeys.insert(key);
    }
  }
  senderStatus(ctx.engine.board, ctx.mode, transferID, state, fileCount, ctx.logicalAutoDeviceID);
}

void endSenderStatusTasks(StatusBoard& a, const std::set<std::string>& keys,
                          const std::string& keep) {
  bool ended = false;
  {
    MutexLock lock(a.mu);
    bool endedAuto = false;
    for (const auto& key : keys) {
      if (key == keep || !a.transferTasks.contains(key)) continue;
      // Read before the task is deactivated, because at() throws for a key that is gone.
      const bool isAutoKey = a.transferTasks.at(key).IsAuto;
      deactivateTaskKeyLocked(a, key, false);
      ended = true;
      endedAuto = isAutoKey;
    }
    // While another transfer is active the headline stays with it.
    if (ended && !anyTransferActiveLocked(a)) {
      if (endedAuto) ++a.autoUIRevision;
      a.status = endedAuto ? "Auto Backup paused" : "Sending paused";
      a.statusKind = "warn";
    }
  }
  if (ended) refresh(a);
}

}  // namespace pelicove
