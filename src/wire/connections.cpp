#include "wire/connections.h"

#include <thread>

namespace pelicove {

void trackConn(App& a, const platform::ConnPtr& conn) {
  MutexLock lock(a.mu);
  a.activeConns.insert(conn);
}

void untrackConn(App& a, const platform::ConnPtr& conn) {
  MutexLock lock(a.mu);
  a.activeConns.erase(conn);
}

void claimTransferOwner(App& a, const std::string& transferID, const platform::ConnPtr& conn) {
  platform::ConnPtr previous;
  {
    MutexLock lock(a.mu);
    auto& slot = a.transferOwners[transferID];
    previous = std::move(slot);
    slot = conn;
  }
  if (previous && previous != conn) previous->close();
}

bool isTransferOwner(App& a, const std::string& transferID, const platform::ConnPtr& conn) {
  MutexLock lock(a.mu);
  auto it = a.transferOwners.find(transferID);
  return it != a.transferOwners.end() && it->second == conn;
}

bool transferTakenOver(App& a, const std::string& transferID, const platform::ConnPtr& conn) {
  MutexLock lock(a.mu);
  auto it = a.transferOwners.find(transferID);
  return it != a.transferOwners.end() && it->second != conn;
}

void releaseTransferOwner(App& a, const std::string& transferID, const platform::ConnPtr& conn) {
  platform::ConnPtr released;  // dropped after the lock: it may be the last reference
  MutexLock lock(a.mu);
  auto it = a.transferOwners.find(transferID);
  if (it != a.transferOwners.end() && it->second == conn) {
    released = std::move(it->second);
    a.transferOwners.erase(it);
  }
}

void closeTransferOwner(App& a, const std::string& transferID, const platform::ConnPtr& except) {
  platform::ConnPtr owner;
  {
    MutexLock lock(a.mu);
    auto it = a.transferOwners.find(transferID);
    if (it != a.transferOwners.end()) owner = it->second;
  }
  if (owner && owner != except) owner->close();
}

void waitTransferOwnerRelease(App& a, const std::string& transferID,
                              const platform::ConnPtr& except, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      MutexLock lock(a.mu);
      auto it = a.transferOwners.find(transferID);
      if (it == a.transferOwners.end() || it->second == except) return;
    }
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace pelicove
