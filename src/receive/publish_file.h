// Publishing a verified file under its reserved name, when that name may already be in use.
#pragma once

#include <string>

#include "base/result.h"
#include "receive/rx_context.h"
#include "transfer/transfer_state.h"

namespace pelicove {

// Moves file's verified partial file (SHA-256 sum) to its final path. A final path that already
// holds exactly these bytes is this file, published by a run that stopped before saving: the
// partial file goes and the published one stays. A final path that something else took
// meanwhile is replaced by a newly reserved one, saved before it is used.
Status publishVerifiedFile(rxContext& ctx, fileState& file, const std::string& sum);

}  // namespace pelicove
