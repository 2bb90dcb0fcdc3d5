// The progress line of the terminal front end: what the window's progress panel would show.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "status/status_board.h"
#include "status/transfer_tasks.h"

namespace pelicove {

// "Transfer · file 2 of 5 · 3.0 MB of 10.0 MB · 30% · 1.5 MB/s"
std::string progressLine(const TransferUISnapshot& snap);

class ProgressLinePrinter {
 public:
  static constexpr std::chrono::milliseconds kMinInterval{400};

  // The line to print at now, or empty: only while the shown transfer is active, at most once
  // per interval, and never the same line twice in a row.
  std::string next(const TransferUISnapshot& snap, std::chrono::steady_clock::time_point now);
  // Takes the snapshot under the board's lock and prints the line, if any.
  void printIfDue(StatusBoard& a, std::ostream& out);

 private:
  bool printed_ = false;
  std::chrono::steady_clock::time_point lastAt_;
  std::string last_;
};

}  // namespace pelicove
