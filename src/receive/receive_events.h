// What the receive engine reports of each transfer step. The composition root installs the
// reactions (the status board's progress, Auto Backup's ledger, the sessions' resume lists), so
// a new reaction needs no change to the engine. Each is called without any part's lock held.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "status/transfer_totals.h"
#include "transfer/transfer_state.h"
#include "wire/modes.h"

namespace pelicove {

struct ReceiveEvents {
  using FileStep = std::function<void(ReceiveMode, const transferState&, const fileState&,
                                      const TransferTotals*)>;

  // A manifest created or resumed the transfer and files are still to come.
  std::function<void(ReceiveMode, const transferState&)> started = [](ReceiveMode,
                                                                      const transferState&) {};
  // A file begins (at its resume offset), and after each written chunk: the hot path. The
  // totals come from the stream, which keeps them running; without them the files are counted.
  FileStep fileBegun = [](ReceiveMode, const transferState&, const fileState&,
                          const TransferTotals*) {};
  FileStep progressed = [](ReceiveMode, const transferState&, const fileState&,
                           const TransferTotals*) {};
  // A verified file is in its final place. The receipt waits for this, and an error refuses it:
  // the phone must not hear that a file is stored that is not yet recorded.
  std::function<Status(const transferState&, const fileState&)> published =
      [](const transferState&, const fileState&) -> Status { return {}; };
  // After a file's receipt is sent; complete when every file of the transfer is now completed.
  std::function<void(ReceiveMode, const transferState&, const fileState&, bool complete,
                     const TransferTotals*)>
      fileVerified =
          [](ReceiveMode, const transferState&, const fileState&, bool, const TransferTotals*) {};
  // A stream ended with the transfer under way, or an automatic stream's pause message.
  std::function<void(ReceiveMode, const transferState&)> paused = [](ReceiveMode,
                                                                     const transferState&) {};
  std::function<void(const transferState&)> cancelled = [](const transferState&) {};
  // Whether the pairing session may resume the manual transfer after a restart.
  std::function<void(const std::string& sessionID, const std::string& transferID, bool resumable)>
      manualResumable = [](const std::string&, const std::string&, bool) {};
};

}  // namespace pelicove
