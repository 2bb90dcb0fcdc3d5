// The completion records of automatic transfers: which components of which assets are stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "autobackup/ledger_store.h"
#include "autobackup/ledger_types.h"
#include "runtime/clock.h"
#include "status/status_board.h"
#include "transfer/transfer_state.h"

namespace pelicove {

// The recorded component when it matches: a size below 0 and an empty hash match anything.
// The file on disk is not consulted; a component once recorded counts as stored.
std::optional<autoComponentRecord> autoComponentAlreadyCompleted(
    LedgerStore& l, const std::string& deviceID, const std::string& libraryID,
    const std::string& assetKey, int64_t component, int64_t componentCount, int64_t size,
    const std::string& sha256);

// The final paths recorded for the asset's components, in component order; none when the ledger
// is not libraryID's or knows no such device or asset.
std::vector<std::string> autoAssetComponentPaths(LedgerStore& l, const std::string& deviceID,
                                                 const std::string& libraryID,
                                                 const std::string& assetKey) EXCLUDES(l.autoMu);

// Journals that a verified component is about to be renamed to file.FinalPath with its size and
// sha256, and returns once that line is on disk: a run that dies after the rename, before the
// component's own line, records the file at start-up instead of receiving it again. Nothing to
// do for a file that is no automatic component.
Status journalAutoComponentPublishing(LedgerStore& l, const transferState& transfer,
                                      const fileState& file, const std::string& sha256, Time now)
    EXCLUDES(l.autoMu);
// The rename did not happen: the publishing line stays without a record.
void abandonAutoComponentPublishing(LedgerStore& l, const transferState& transfer,
                                    const fileState& file) EXCLUDES(l.autoMu);

// Records a verified component of an automatic transfer and returns once its journal line is on
// disk; counts the asset towards the run's progress when it has just become complete. When the
// line could not be written, the journal's error is returned: the phone must not hear that the
// file is stored, and the flush from memory is due.
Status recordAutoComponent(LedgerStore& l, StatusBoard& board, const WallClock& clock,
                           const transferState* transfer, const fileState* file);

}  // namespace pelicove
