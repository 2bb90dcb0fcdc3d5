// Following the pairing service's update policy: fetched shortly after start and every six
// hours, kept in the update state, and asked before anything new is accepted.
#pragma once

#include <string>

#include "update/update_state.h"

namespace pelicove {

// Runs until shutdown: the first check after Config::updateFirstCheck, then one every
// Config::updateCheckEvery. A failed check is not retried sooner.
void updatePolicyLoop(UpdateState& a);
// Fetches, checks and applies one policy; any failure is logged and changes nothing.
void checkWindowsUpdatePolicy(UpdateState& a) EXCLUDES(a.mu);
// While a critical update is available, no new connection, session or transfer is accepted.
bool updateBlocksNewTransfers(UpdateState& a) EXCLUDES(a.mu);
// "Later" for a recommended update, until a check reports something else.
void dismissRecommendedUpdate(UpdateState& a) EXCLUDES(a.mu);
// The policy's download page when it may be opened, else the product's download page.
std::string updatePageAddress(UpdateState& a) EXCLUDES(a.mu);
// Opens updatePageAddress in the browser; blocks until the opener is done, so a front end calls
// it on a thread of its own.
void openUpdatePage(UpdateState& a) EXCLUDES(a.mu);

}  // namespace pelicove
