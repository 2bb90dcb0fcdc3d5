/*
 * Keeps the set of live connections and decides which of them owns each transfer. A claim replaces
 * the owner at once and moves the old one to displacedOwners, where it stays until its own stream
 * calls releaseTransferOwner. The two wait functions poll the table for such releases, taking mu
 * briefly for each look and sleeping without it.
 */
#include "wire/connections.h"

#include <thread>
#include <vector>

namespace pelicove {

void trackConn(ConnectionTable& a, const platform::ConnPtr& conn) {
  MutexLock lock(a.mu);
  a.activeConns.insert(conn);
}

void untrackConn(ConnectionTable& a, const platform::ConnPtr& conn) {
  MutexLock lock(a.mu);
  a.activeConns.erase(conn);
}

platform::ConnPtr claimTransferOwner(ConnectionTable& a, const std::string& transferID,
                                     const platform::ConnPtr& conn) {
  platform::ConnPtr previous;
  {
    MutexLock lock(a.mu);
    // A first claim creates the entry with a null pointer, which the test below treats as no
    // previous owner.
    auto& slot = a.transferOwners[transferID];
    previous = std::move(slot);
    slot = conn;
    // A repeated claim by the current owner changes nothing, and its connection must not be
    // closed.
    if (!previous || previous == conn) return nullptr;
    // Recorded under the same lock as the takeover, so a waiter that starts after the claim cannot
    // miss the old owner.
    a.displacedOwners.emplace(transferID, previous);
  }
  previous->close();
  return previous;
}

bool isTransferOwner(ConnectionTable& a, const std::string& transferID,
                     const platform::ConnPtr& conn) {
  MutexLock lock(a.mu);
  auto it = a.transferOwners.find(transferID);
  return it != a.transferOwners.end() && it->second == conn;
}

bool transferTakenOver(ConnectionTable& a, const std::string& transferID,
                       const platform::ConnPtr& conn) {
  MutexLock lock(a.mu);
  auto it = a.transferOwners.find(transferID);
  return it != a.transferOwners.end() && it->second != conn;
}

void releaseTransferOwner(ConnectionTable& a, const std::string& transferID,
                          const platform::ConnPtr& conn) {
  std::vector<platform::ConnPtr> released;  // dropped after the lock: may be the last references
  MutexLock lock(a.mu);
  auto it = a.transferOwners.find(transferID);
  if (it != a.transferOwners.end() && it->second == conn) {
    released.push_back(std::move(it->second));
    a.transferOwners.erase(it);
  }
  // One connection can be listed more than once for a transfer, for example when A, B, A, B claim
  // in turn, so the whole range is searched.
  auto [from, to] = a.displacedOwners.equal_range(transferID);
  while (from != to) {
    if (from->second != conn) {
      ++from;
      continue;
    }
    released.push_back(std::move(from->second));
    from = a.displacedOwners.erase(from);
  }
}

void closeTransferOwner(ConnectionTable& a, const std::string& transferID,
                        const platform::ConnPtr& except) {
  platform::ConnPtr owner;
  {
    MutexLock lock(a.mu);
    auto it = a.transferOwners.find(transferID);
    if (it != a.transferOwners.end()) owner = it->second;
  }
  // The owner is a copy taken under the lock, which keeps the connection alive for the close even
  // if it is released meanwhile.
  if (owner && owner != except) owner->close();
}

void waitTransferOwnerRelease(ConnectionTable& a, const std::string& transferID,
                              const platform::ConnPtr& except, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      MutexLock lock(a.mu);
      auto it = a.transferOwners.find(transferID);
      // A newer owner other than except counts as not released, so the wait goes on. The table is
      // looked at before the clock, so even a zero timeout gets one look. The caller is not told
      // which case ended the wait.
      if (it == a.transferOwners.end() || it->second == except) return;
    }
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void waitDisplacedOwner(ConnectionTable& a, const std::string& transferID,
                        const platform::ConnPtr& previous, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    bool left = true;
    {
      MutexLock lock(a.mu);
      auto [from, to] = a.displacedOwners.equal_range(transferID);
      // Only previous matters here; other displaced owners of the same transfer do not prolong the
      // wait.
      for (; from != to && left; ++from) left = from->second != previous;
    }
    if (left || std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace pelicove
