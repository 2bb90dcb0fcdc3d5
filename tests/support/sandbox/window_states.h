// States of the App the window's tests and benchmarks paint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/app.h"
#include "base/bytes.h"
#include "status/transfer_tasks.h"

namespace pelicove::testing {

// A QR-like image: a checker of modules × modules squares, each px pixels, black where row +
// column is even; BGRA with the unused byte 0, as the receiver keeps its code.
inline Bytes qrChecker(int modules, int px) {
  const int side = modules * px;
  Bytes out(static_cast<size_t>(side) * static_cast<size_t>(side) * 4);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const uint8_t v = ((x / px + y / px) % 2 == 0) ? 0 : 255;
      uint8_t* p = &out[(static_cast<size_t>(y) * static_cast<size_t>(side) + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 0;
    }
  }
  return out;
}

// One manual transfer in the foreground at 40 % of its 1000-byte file, 2 MB/s, Direct.
inline void manualTransferAt40PercentLocked(StatusBoard& a) REQUIRES(a.mu) {
  const std::string key = manualTransferTaskKey("t-000001");
  activeTransferTask task;
  task.Active = true;
  task.Sequence = ++a.transferTaskSeq;
  task.Revision = 1;
  transferUIState& ui = task.UI;
  ui.Active = true;
  ui.Mode = ReceiveMode::Direct;
  ui.FileName = "IMG_4711.HEIC";
  ui.FileIndex = 1;
  ui.FileCount = 1;
  ui.FileBytes = 400;
  ui.FileSize = 1000;
  ui.ShowFileProgress = true;
  ui.TotalBytes = 1000;
  ui.TotalReceived = 400;
  ui.SpeedBps = 2e6;
  a.transferTasks[key] = task;
  a.foregroundTransfer = key;
  a.lastTransferUI = {};
  a.lastTransferLabel.clear();
  a.status = "Receiving from iPhone";
  a.statusKind = "good";
}

}  // namespace pelicove::testing
