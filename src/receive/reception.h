// What the receive engine works with: the parts it reads and writes, the events it reports
// through, and the count of new transfers per session, beside the lock that guards that count.
// mu is taken alone, never while another part's lock is held.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>

#include "autobackup/ledger_store.h"
#include "base/mutex.h"
#include "base/result.h"
#include "folders/save_folders.h"
#include "platform/volume_space.h"
#include "receive/receive_events.h"
#include "runtime/clock.h"
#include "runtime/config.h"
#include "status/status_board.h"
#include "transfer/output_reservations.h"
#include "transfer/transfer_store.h"
#include "wire/connections.h"

namespace pelicove {

// New transfers one session started since the count began.
struct SessionTransferCount {
  int created = 0;
  std::chrono::system_clock::time_point since;
};

class Reception {
 public:
  Reception(const Config& cfg, const WallClock& clock, LedgerStore& ledgerStore,
            OutputReservations& outputReservations, const TransferStore& transferStore,
            Folders& saveFolders, StatusBoard& statusBoard, ConnectionTable& connections)
      : config(cfg),
        now(clock),
        ledger(ledgerStore),
        reservations(outputReservations),
        transfers(transferStore),
        folders(saveFolders),
        board(statusBoard),
        conns(connections) {}
  Reception(const Reception&) = delete;
  Reception& operator=(const Reception&) = delete;

  const Config& config;
  const WallClock& now;
  LedgerStore& ledger;
  OutputReservations& reservations;
  const TransferStore& transfers;
  Folders& folders;
  StatusBoard& board;
  ConnectionTable& conns;
  ReceiveEvents events;
  // While true no manifest is looked at (a critical update is due).
  std::function<bool()> newTransfersBlocked = [] { return false; };
  // The room left on a folder's volume; tests pretend a nearly full one.
  std::function<Result<platform::VolumeSpace>(const std::filesystem::path&)> volumeSpace =
      platform::volumeSpace;

  Mutex mu;
  // New transfers each session started (receive/transfer_load.h bounds them).
  std::unordered_map<std::string, SessionTransferCount> transfersCreated GUARDED_BY(mu);
};

}  // namespace pelicove
