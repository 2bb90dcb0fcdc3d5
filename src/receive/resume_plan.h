// The resume plan: where the sender continues each file. Offsets follow the partial files on disk,
// and a plan must fit one record, which bounds how many files one manifest may carry.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "receive/reception.h"
#include "transfer/transfer_state.h"
#include "wire/messages.h"

namespace pelicove {

// The partial file's length; nullopt when it does not exist, an error for any other failure.
Result<std::optional<int64_t>> partFileLength(const std::string& path);

// Brings an incomplete file's Offset in line with its partial file. With the partial file gone, a
// file already at the final path with the announced size and the hash recorded in the state is
// taken as published by an earlier run that stopped before saving: the file becomes completed.
// Otherwise the offset is 0, and a final path that something else holds is replaced by a newly
// reserved one. If the length cannot be asked, the recorded offset stays.
void settleResumeOffset(Reception& a, const transferState& t, fileState& f);

// Settles every incomplete file and returns the plan of the transfer's files in order.
resumePlan buildResumePlan(Reception& a, transferState& t);

// An upper bound of the encoded plan's size for the entries a manifest would have accepted.
// recordedName gives the name the ledger holds for an automatic entry already stored, if any.
size_t resumePlanBound(
    const std::string& transferID, const std::vector<fileMeta>& files, bool automatic,
    const std::function<std::optional<std::string>(const fileMeta&)>& recordedName);

// Refuses a manifest whose plan could exceed one record's payload.
Status checkResumePlanFits(Reception& a, const std::string& transferID,
                           const std::vector<fileMeta>& files, bool automatic,
                           const std::string& deviceID, const std::string& libraryID);

inline constexpr const char* kPlanTooLarge = "manifest too large for one resume plan record";

}  // namespace pelicove
