// Live stream connections and which connection owns which transfer. The newest claimant of a
// transfer always wins; connections are closed only after mu is released.
#pragma once

#include <chrono>
#include <string>

#include "app/app.h"

namespace pelicove {

void trackConn(App& a, const platform::ConnPtr& conn);
void untrackConn(App& a, const platform::ConnPtr& conn);

// Records conn as the owner. A previous different owner is closed and returned (null when there
// was none); its stream may still be saving the transfer until it lets go of it
// (releaseTransferOwner), which waitDisplacedOwner waits for.
platform::ConnPtr claimTransferOwner(App& a, const std::string& transferID,
                                     const platform::ConnPtr& conn);
bool isTransferOwner(App& a, const std::string& transferID, const platform::ConnPtr& conn);
// Whether another connection has claimed the transfer since (not merely nobody owns it).
bool transferTakenOver(App& a, const std::string& transferID, const platform::ConnPtr& conn);
// Removes the entry only when conn is the owner; a conn that a claim displaced has let go.
void releaseTransferOwner(App& a, const std::string& transferID, const platform::ConnPtr& conn);
void closeTransferOwner(App& a, const std::string& transferID, const platform::ConnPtr& except);
void waitTransferOwnerRelease(App& a, const std::string& transferID,
                              const platform::ConnPtr& except, std::chrono::milliseconds timeout);
// Returns once previous, displaced from the transfer by a claim, has let go of it (its stream has
// ended or moved on, its saves done), or the time is up.
void waitDisplacedOwner(App& a, const std::string& transferID, const platform::ConnPtr& previous,
                        std::chrono::milliseconds timeout);

}  // namespace pelicove
