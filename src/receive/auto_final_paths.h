// Final paths for the new files of an automatic transfer, the components of one asset reserved
// together so that they share a base name.
#pragma once

#include <string>

#include "receive/reception.h"
#include "transfer/transfer_state.h"

namespace pelicove {

// Every file of t without a final path gets one in destination. The files of one asset key are
// reserved as one group (reserveAssetPaths), after their siblings the ledger records; an asset of
// a single component takes reserveUniquePath's path.
void reserveAutomaticFinalPaths(Reception& a, transferState& t, const std::string& destination);

}  // namespace pelicove
