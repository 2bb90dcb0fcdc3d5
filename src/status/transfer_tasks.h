// One task per running transfer, the choice of the task the progress panel shows, and the
// delayed ends of quiet tasks. Operations ending in Locked expect StatusBoard::mu held and never
// release it; a returned task pointer is valid only while the lock stays held and the task is not
// ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "status/status_board.h"
#include "status/transfer_task_types.h"
#include "transfer/transfer_state.h"

namespace pelicove {

// "manual:" + transfer id and "auto:" + device id; an empty id gives the empty key, which never
// names a task.
std::string manualTransferTaskKey(const std::string& transferID);
std::string autoTransferTaskKey(const std::string& deviceID);

struct TaskKey {
  std::string key;
  bool isAuto = false;
};
// The automatic key when the transfer names a trusted device, else the manual one; an absent
// transfer gives the empty key.
TaskKey transferTaskKey(const transferState* transfer);

// The map is a member of the board and always exists; kept so callers read as the rules are
// written.
void ensureTransferTasksLocked(StatusBoard& a) REQUIRES(a.mu);
// The key's task, created (not activated) if missing; nullptr for the empty key.
activeTransferTask* ensureTaskLocked(StatusBoard& a, const std::string& key, bool isAuto)
    REQUIRES(a.mu);
// The key's task, activated: its revision is raised and it may take the foreground.
activeTransferTask* activateTaskLocked(StatusBoard& a, const std::string& key, bool isAuto)
    REQUIRES(a.mu);

struct ActivatedTask {
  activeTransferTask* task = nullptr;
  std::string key;
};
ActivatedTask activateTransferTaskLocked(StatusBoard& a, const transferState* transfer)
    REQUIRES(a.mu);

struct ForegroundTask {
  std::string key;
  activeTransferTask* task = nullptr;
};
// A running manual task keeps or takes the foreground, the oldest first; otherwise the current
// automatic one keeps it, else the oldest automatic one takes it.
ForegroundTask chooseForegroundTaskLocked(StatusBoard& a) REQUIRES(a.mu);

struct TransferUISnapshot {
  transferUIState ui;
  std::string label;  // "Transfer", "Auto Backup", or empty before any transfer
  int activeCount = 0;
  bool relayActive = false;
};
// What the progress panel shows: the foreground task, or the last ended one.
TransferUISnapshot snapshotTransferUILocked(StatusBoard& a) REQUIRES(a.mu);

// Ends the task; with preserveLast the panel keeps showing its record, marked inactive.
void deactivateTaskKeyLocked(StatusBoard& a, const std::string& key, bool preserveLast)
    REQUIRES(a.mu);
int activeTransferCountLocked(const StatusBoard& a) REQUIRES(a.mu);
bool anyTransferActiveLocked(const StatusBoard& a) REQUIRES(a.mu);

// Delayed ends, called without StatusBoard::mu. Each fires only if the task still has the revision
// it was armed with; the inactive end also needs the task's display record to be inactive.
inline constexpr std::chrono::milliseconds kTaskInactiveDelay{3000};
void scheduleTaskInactive(StatusBoard& a, const std::string& key, uint64_t revision);
void scheduleTaskExpiry(StatusBoard& a, const std::string& key, uint64_t revision,
                        std::chrono::milliseconds delay);

}  // namespace pelicove
