// Byte totals and file positions of a transfer, as the progress panel counts them.
#pragma once

#include <cstdint>

#include "receive/transfer_state.h"

namespace pelicove {

struct TransferTotals {
  int64_t total = 0;  // 0 while any file is streaming with its size unknown
  int64_t received = 0;
};
TransferTotals transferTotals(const transferState* transfer);
// 1-based position of the file (the same record or the same id), 0 when absent.
int64_t transferFileIndex(const transferState* transfer, const fileState* file);

}  // namespace pelicove
