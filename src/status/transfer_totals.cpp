/*
 * Adds up a transfer's sizes and received bytes, either from all its files or by correcting a
 * running sum. RunningTotals remembers what each file last contributed and normally recounts just
 * two: the one passed before and the one changing now. When the file is not in the transfer's own
 * array, or a sum would overflow, it drops its state and falls back to the full count, which
 * saturates instead.
 */
#include "status/transfer_totals.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace pelicove {

namespace {

// Sizes are limited when a manifest is read, but a state file is still outside input.
void addSaturated(int64_t& sum, int64_t n) {
  // A sum can only overflow in the direction of n, so the sign of n picks the limit.
  if (__builtin_add_overflow(sum, n, &sum)) sum = n > 0 ? INT64_MAX : INT64_MIN;
}

// What one file adds to the received bytes.
int64_t receivedOf(const fileState& f) {
  if (f.Completed) return std::max<int64_t>(f.Size, 0);
  if (f.Size < 0) return std::max<int64_t>(f.Offset, 0);
  // An offset beyond the size counts as the size: 120 of 100 gives 100.
  return std::max<int64_t>(std::min(f.Offset, f.Size), 0);
}

}  // namespace

TransferTotals transferTotals(const transferState* transfer) {
  TransferTotals t;
  if (transfer == nullptr) return t;
  bool sizeUnknown = false;
  for (const auto& f : transfer->Files) {
    addSaturated(t.received, receivedOf(f));
    if (f.Size < 0) sizeUnknown = true;
    addSaturated(t.total, f.Size);
  }
  // One unknown size makes the whole total unknown, shown as 0: sizes 100, -1 and 50 give 0, not
  // 149.
  if (sizeUnknown) t.total = 0;
  return t;
}

int64_t transferFileIndex(const transferState* transfer, const fileState* file) {
  if (transfer == nullptr || file == nullptr) return 0;
  // The file is usually the transfer's own record: its place follows from its address.
  const fileState* first = transfer->Files.data();
  // std::less orders pointers even into unrelated arrays, where the built-in comparison promises
  // nothing.
  const std::less<const fileState*> before;
  if (!before(file, first) && before(file, first + transfer->Files.size()))
    return static_cast<int64_t>(file - first) + 1;
  for (size_t i = 0; i < transfer->Files.size(); ++i) {
    const auto& f = transfer->Files[i];
    // A copy of the record is still found by its ID. Places count from 1, leaving 0 for not found.
    if (&f == file || f.ID == file->ID) return static_cast<int64_t>(i) + 1;
  }
  return 0;
}

// Replaces the file's old share with its new one: 40 received bytes that became 65 add 25. On
// false the sums may be half updated, so the caller must discard them.
bool RunningTotals::recount(size_t i, const fileState& f) {
  const Count now{f.Size, receivedOf(f), f.Size < 0 ? 1 : 0};
  Count& was = counted_[i];
  int64_t total = 0;
  int64_t received = 0;
  int64_t unknown = 0;
  if (__builtin_sub_overflow(now.total, was.total, &total) ||
      __builtin_sub_overflow(now.received, was.received, &received) ||
      __builtin_sub_overflow(now.unknownSizes, was.unknownSizes, &unknown) ||
      __builtin_add_overflow(sum_.total, total, &sum_.total) ||
      __builtin_add_overflow(sum_.received, received, &sum_.received) ||
      __builtin_add_overflow(sum_.unknownSizes, unknown, &sum_.unknownSizes))
    return false;
  was = now;
  return true;
}

TransferTotals RunningTotals::of(const transferState& transfer, const fileState& changing) {
  const auto& files = transfer.Files;
  const std::less<const fileState*> before;
  bool exact = !before(&changing, files.data()) && before(&changing, files.data() + files.size());
  // Another array address or file count means the remembered shares no longer fit; starting from
  // zero shares, every file is counted in full.
  if (exact && (files_ != files.data() || counted_.size() != files.size())) {
    files_ = files.data();
    counted_.assign(files.size(), Count{});
    sum_ = {};
    for (size_t i = 0; exact && i < files.size(); ++i) exact = recount(i, files[i]);
  } else if (exact) {
    // The file passed last time may have changed since that call, for instance by being completed,
    // so it is settled before moving on. Changes to other files go unnoticed until they are passed
    // themselves or a full count runs.
    exact = recount(last_, files[last_]);
  }
  if (exact) {
    last_ = static_cast<size_t>(&changing - files.data());
    exact = recount(last_, changing);
  }
  if (!exact) {
    reset();
    return transferTotals(&transfer);
  }
  return TransferTotals{sum_.unknownSizes > 0 ? 0 : sum_.total, sum_.received};
}

}  // namespace pelicove
