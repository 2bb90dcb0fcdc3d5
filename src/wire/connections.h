// Live stream connections and which connection owns which transfer. The newest claimant of a
// transfer always wins; connections are closed only after mu is released.
#pragma once

#include <chrono>
#include <string>

#include "app/app.h"

namespace pelicove {

void trackConn(App& a, const platform::ConnPtr& conn);
void untrackConn(App& a, const platform::ConnPtr& conn);

void claimTransferOwner(App& a, const std::string& transferID, const platform::ConnPtr& conn);
bool isTransferOwner(App& a, const std::string& transferID, const platform::ConnPtr& conn);
// Whether another connection has claimed the transfer since (not merely nobody owns it).
bool transferTakenOver(App& a, const std::string& transferID, const platform::ConnPtr& conn);
void releaseTransferOwner(App& a, const std::string& transferID, const platform::ConnPtr& conn);
void closeTransferOwner(App& a, const std::string& transferID, const platform::ConnPtr& except);
void waitTransferOwnerRelease(App& a, const std::string& transferID,
                              const platform::ConnPtr& except, std::chrono::milliseconds timeout);

}  // namespace pelicove
