// The completion records of automatic transfers: which components of which assets are stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/app.h"
#include "autobackup/ledger_store.h"
#include "autobackup/ledger_types.h"
#include "receive/transfer_state.h"

namespace pelicove {

// The recorded component when it matches: a size below 0 and an empty hash match anything.
// The file on disk is not consulted; a component once recorded counts as stored.
std::optional<autoComponentRecord> autoComponentAlreadyCompleted(
    LedgerStore& l, const std::string& deviceID, const std::string& libraryID,
    const std::string& assetKey, int64_t component, int64_t componentCount, int64_t size,
    const std::string& sha256);

// Records a verified component of an automatic transfer and returns once its journal line is on
// disk (or that failed and the flush from memory is due); counts the asset towards the run's
// progress when it has just become complete.
void recordAutoComponent(App& a, const transferState* transfer, const fileState* file);

}  // namespace pelicove
