/*
 * Keeps the transfer tasks in a map by key and decides which one the panel shows. Activating a
 * task raises its revision and may move the foreground; ending one erases it, optionally leaves
 * its record as the last shown, and picks a successor. Delayed ends remember a revision, so a
 * later activation makes them do nothing.
 */
#include "status/transfer_tasks.h"

namespace pelicove {

namespace {

const char* labelOf(const activeTransferTask& t) {
  return t.IsAuto ? "Auto Backup" : "Transfer";
}

activeTransferTask* findTaskLocked(StatusBoard& a, const std::string& key) REQUIRES(a.mu) {
  if (key.empty()) return nullptr;
  auto it = a.transferTasks.find(key);
  return it == a.transferTasks.end() ? nullptr : &it->second;
}

void scheduleEnd(StatusBoard& a, const std::string& key, uint64_t revision,
                 std::chrono::milliseconds delay, bool onlyWhenIdle) {
  if (key.empty()) return;
  // The key is copied, but the board is held by reference and must outlive the pending action. An
  // end armed at revision 4 does nothing once another activation has made it 5.
  a.delayed.after(delay, [&a, key, revision, onlyWhenIdle] {
    {
      MutexLock lock(a.mu);
      auto* t = findTaskLocked(a, key);
      if (t == nullptr || t->Revision != revision || (onlyWhenIdle && t->UI.Active)) return;
      deactivateTaskKeyLocked(a, key, true);
    }
    refresh(a);
  });
}

}  // namespace

std::string manualTransferTaskKey(const std::string& transferID) {
  return transferID.empty() ? std::string() : "manual:" + transferID;
}

std::string autoTransferTaskKey(const std::string& deviceID) {
  return deviceID.empty() ? std::string() : "auto:" + deviceID;
}

TaskKey transferTaskKey(const transferState* transfer) {
  if (transfer == nullptr) return {};
  // The device id wins over the transfer id, so successive transfers of device "d1" share the one
  // task "auto:d1".
  if (!transfer->AutoDeviceID.empty()) return {autoTransferTaskKey(transfer->AutoDeviceID), true};
  return {manualTransferTaskKey(transfer->TransferID), false};
}

void ensureTransferTasksLocked(StatusBoard&) {}

activeTransferTask* ensureTaskLocked(StatusBoard& a, const std::string& key, bool isAuto) {
  if (key.empty()) return nullptr;
  ensureTransferTasksLocked(a);
  // An existing task keeps its Sequence, so age is counted from creation, not from the latest
  // activation.
  auto [it, created] = a.transferTasks.try_emplace(key);
  if (created) {
    it->second.IsAuto = isAuto;
    it->second.Sequence = ++a.transferTaskSeq;
  }
  return &it->second;
}

activeTransferTask* activateTaskLocked(StatusBoard& a, const std::string& key, bool isAuto) {
  auto* t = ensureTaskLocked(a, key, isAuto);
  if (t == nullptr) return nullptr;
  t->IsAuto = isAuto;
  t->Active = true;
  t->UI.Active = true;
  ++t->Revision;

  const auto* current = findTaskLocked(a, a.foregroundTransfer);
  // An active foreground task gives way only when it is automatic and the new one is manual: !true
  // || false is false, so the manual key takes over.
  const bool keep = current != nullptr && current->Active && (!current->IsAuto || isAuto);
  if (!keep) a.foregroundTransfer = key;
  return t;
}

ActivatedTask activateTransferTaskLocked(StatusBoard& a, const transferState* transfer) {
  auto k = transferTaskKey(transfer);
  return {activateTaskLocked(a, k.key, k.isAuto), k.key};
}

// Also stores its choice in foregroundTransfer, which keeps the panel from jumping between equals.
// With automatic task 2 in the foreground, the older automatic task 1 does not displace it, but an
// active manual task 3 does.
ForegroundTask chooseForegroundTaskLocked(StatusBoard& a) {
  ensureTransferTasksLocked(a);
  auto* current = findTaskLocked(a, a.foregroundTransfer);
  if (current != nullptr && current->Active && !current->IsAuto) {
    return {a.foregroundTransfer, current};
  }

  ForegroundTask manual;
  ForegroundTask automatic;
  for (auto& [key, t] : a.transferTasks) {
    if (!t.Active) continue;
    auto& best = t.IsAuto ? automatic : manual;
    // The map has no useful order, so the lowest Sequence decides.
    if (best.task == nullptr || t.Sequence < best.task->Sequence) best = {key, &t};
  }

  if (manual.task != nullptr) {
    a.foregroundTransfer = manual.key;
    return manual;
  }
  if (current != nullptr && current->Active) return {a.foregroundTransfer, current};
  if (automatic.task != nullptr) {
    a.foregroundTransfer = automatic.key;
    return automatic;
  }
  a.foregroundTransfer.clear();
  return {};
}

// Copies everything out, so the result stays usable after the lock is released. It is no pure
// read: choosing the task may change foregroundTransfer. The count and the relay flag cover every
// active task, not just the one shown.
TransferUISnapshot snapshotTransferUILocked(StatusBoard& a) {
  auto fg = chooseForegroundTaskLocked(a);
  TransferUISnapshot snap;
  for (const auto& [key, t] : a.transferTasks) {
    if (!t.Active) continue;
    ++snap.activeCount;
    if (isRelayed(t.UI.Mode)) snap.relayActive = true;
  }
  if (fg.task != nullptr) {
    snap.ui = fg.task->UI;
    snap.label = labelOf(*fg.task);
  } else {
    snap.ui = a.lastTransferUI;
    snap.label = a.lastTransferLabel;
  }
  return snap;
}

void deactivateTaskKeyLocked(StatusBoard& a, const std::string& keyRef, bool preserveLast) {
  const std::string key = keyRef;  // the caller may pass foregroundTransfer itself
  auto* t = findTaskLocked(a, key);
  if (t == nullptr) return;
  if (preserveLast) {
    // The record has to be copied before the erase below, which leaves t dangling.
    a.lastTransferUI = t->UI;
    a.lastTransferUI.Active = false;
    a.lastTransferLabel = labelOf(*t);
  }
  a.transferTasks.erase(key);
  if (a.foregroundTransfer == key) {
    // The erased key must not stay behind as foreground; the next active task, if there is one,
    // takes its place at once.
    a.foregroundTransfer.clear();
    chooseForegroundTaskLocked(a);
  }
}

int activeTransferCountLocked(const StatusBoard& a) {
  int n = 0;
  for (const auto& [key, t] : a.transferTasks) n += t.Active ? 1 : 0;
  return n;
}

bool anyTransferActiveLocked(const StatusBoard& a) {
  return activeTransferCountLocked(a) > 0;
}

// A task whose display record is active again when the delay runs out is left running.
void scheduleTaskInactive(StatusBoard& a, const std::string& key, uint64_t revision) {
  scheduleEnd(a, key, revision, kTaskInactiveDelay, true);
}

// Unlike scheduleTaskInactive, this ends the task even while its display record is active; only a
// changed revision or a missing task stops it.
void scheduleTaskExpiry(StatusBoard& a, const std::string& key, uint64_t revision,
                        std::chrono::milliseconds delay) {
  scheduleEnd(a, key, revision, delay, false);
}

}  // namespace pelicove
