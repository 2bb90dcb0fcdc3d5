// Byte totals and file positions of a transfer, as the progress panel counts them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "transfer/transfer_state.h"

namespace pelicove {

struct TransferTotals {
  int64_t total = 0;  // 0 while any file is streaming with its size unknown
  int64_t received = 0;
};
TransferTotals transferTotals(const transferState* transfer);
// 1-based position of the file (the same record or the same id), 0 when absent.
int64_t transferFileIndex(const transferState* transfer, const fileState* file);

// The totals of a transfer whose files change one at a time, as a stream receives them: a call
// counts again only the file it is given and the one given before, so a file's events cost the
// same whatever the transfer's size. Between calls only those two files may change; after any
// other change to the files (a manifest, a cancel), reset() must come first. The file must be
// one of the transfer's own records, or the whole transfer is counted.
class RunningTotals {
 public:
  TransferTotals of(const transferState& transfer, const fileState& changing);
  void reset() {
    files_ = nullptr;
    counted_.clear();
  }

 private:
  struct Count {
    int64_t total = 0;
    int64_t received = 0;
    int64_t unknownSizes = 0;
  };
  // Brings file i's share of sum_ up to date; false when a sum would overflow.
  bool recount(size_t i, const fileState& f);

  const fileState* files_ = nullptr;  // the files' storage when they were counted
  std::vector<Count> counted_;        // each file's share of sum_
  Count sum_;
  size_t last_ = 0;  // the file given last
};

}  // namespace pelicove
