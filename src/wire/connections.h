// Live stream connections and which connection owns which transfer. The newest claimant of a
// transfer always wins; connections are closed only after mu is released.
#pragma once

#include <chrono>
#include <string>

#include <unordered_map>
#include <unordered_set>

#include "base/mutex.h"
#include "platform/conn.h"

namespace pelicove {

// mu is taken alone, never while another part's lock is held.
class ConnectionTable {
 public:
  Mutex mu;
  std::unordered_set<platform::ConnPtr> activeConns GUARDED_BY(mu);
  std::unordered_map<std::string, platform::ConnPtr> transferOwners GUARDED_BY(mu);
  // Owners a newer claim took a transfer from, until their stream has let go of it.
  std::unordered_multimap<std::string, platform::ConnPtr> displacedOwners GUARDED_BY(mu);
};

void trackConn(ConnectionTable& a, const platform::ConnPtr& conn);
void untrackConn(ConnectionTable& a, const platform::ConnPtr& conn);

// Records conn as the owner. A previous different owner is closed and returned (null when there
// was none); its stream may still be saving the transfer until it lets go of it
// (releaseTransferOwner), which waitDisplacedOwner waits for.
platform::ConnPtr claimTransferOwner(ConnectionTable& a, const std::string& transferID,
                                     const platform::ConnPtr& conn);
bool isTransferOwner(ConnectionTable& a, const std::string& transferID,
                     const platform::ConnPtr& conn);
// Whether another connection has claimed the transfer since (not merely nobody owns it).
bool transferTakenOver(ConnectionTable& a, const std::string& transferID,
                       const platform::ConnPtr& conn);
// Removes the entry only when conn is the owner; a conn that a claim displaced has let go.
void releaseTransferOwner(ConnectionTable& a, const std::string& transferID,
                          const platform::ConnPtr& conn);
void closeTransferOwner(ConnectionTable& a, const std::string& transferID,
                        const platform::ConnPtr& except);
void waitTransferOwnerRelease(ConnectionTable& a, const std::string& transferID,
                              const platform::ConnPtr& except, std::chrono::milliseconds timeout);
// Returns once previous, displaced from the transfer by a claim, has let go of it (its stream has
// ended or moved on, its saves done), or the time is up.
void waitDisplacedOwner(ConnectionTable& a, const std::string& transferID,
                        const platform::ConnPtr& previous, std::chrono::milliseconds timeout);

}  // namespace pelicove
