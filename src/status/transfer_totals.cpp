#include "status/transfer_totals.h"

#include <algorithm>
#include <cstdint>

namespace pelicove {

namespace {

// Sizes are limited when a manifest is read, but a state file is still outside input.
void addSaturated(int64_t& sum, int64_t n) {
  if (__builtin_add_overflow(sum, n, &sum)) sum = n > 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace

TransferTotals transferTotals(const transferState* transfer) {
  TransferTotals t;
  if (transfer == nullptr) return t;
  bool sizeUnknown = false;
  for (const auto& f : transfer->Files) {
    if (f.Completed) {
      if (f.Size > 0) addSaturated(t.received, f.Size);
    } else if (f.Size < 0) {
      if (f.Offset > 0) addSaturated(t.received, f.Offset);
    } else {
      addSaturated(t.received, std::max<int64_t>(std::min(f.Offset, f.Size), 0));
    }
    if (f.Size < 0) sizeUnknown = true;
    addSaturated(t.total, f.Size);
  }
  if (sizeUnknown) t.total = 0;
  return t;
}

int64_t transferFileIndex(const transferState* transfer, const fileState* file) {
  if (transfer == nullptr || file == nullptr) return 0;
  for (size_t i = 0; i < transfer->Files.size(); ++i) {
    const auto& f = transfer->Files[i];
    if (&f == file || f.ID == file->ID) return static_cast<int64_t>(i) + 1;
  }
  return 0;
}

}  // namespace pelicove
