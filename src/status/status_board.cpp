/*
 * Changes the status line under StatusBoard::mu, then lets refresh take the lock a second time to
 * fetch the repaint callback. Callers must therefore have released the lock before they ask for a
 * repaint.
 */
#include "status/status_board.h"

#include "base/log.h"
#include "base/text.h"

namespace pelicove {
namespace {
constexpr size_t kFailureReasonLimit = 400;
}  // namespace

void setStatus(StatusBoard& a, const std::string& status, const std::string& kind) {
  {
    MutexLock lock(a.mu);
    a.status = status;
    a.statusKind = kind;
  }
  refresh(a);
}

void setFailureStatus(StatusBoard& a, const std::string& status, const std::string& kind,
                      const std::string& detail) {
  // Replies and error texts come from outside: one line, no terminal controls.
  const std::string reason = oneLine(detail, kFailureReasonLimit);
  logLine(status + ": " + reason);
  {
    MutexLock lock(a.mu);
    a.status = status;
    a.statusKind = kind;
    a.failureStatus = status;
    a.failureReason = reason;
  }
  refresh(a);
}

std::string failureReasonLocked(const StatusBoard& a) {
  // The reason is tied to the line by its text: another status hides it without clearing it, and
  // the same text shows it again.
  return a.status == a.failureStatus ? a.failureReason : std::string();
}

void refresh(StatusBoard& a) {
  std::function<void()> post;
  {
    MutexLock lock(a.mu);
    if (a.closed) return;
    // Copied so that it runs after the lock is released; a callback that takes mu would otherwise
    // deadlock.
    post = a.onRefresh;
  }
  if (post) post();
}

void closeStatusBoard(StatusBoard& a) {
  MutexLock lock(a.mu);
  a.closed = true;
}

}  // namespace pelicove
