// What the window shows of each transfer and of each automatic run.
#pragma once

#include <cstdint>
#include <string>

#include "base/rfc3339.h"
#include "wire/modes.h"

namespace pelicove {

struct transferUIState {
  bool Active = false;
  ReceiveMode Mode = ReceiveMode::Direct;
  std::string FileName;
  int64_t FileIndex = 0;
  int64_t FileCount = 0;
  int64_t FileBytes = 0;
  int64_t FileSize = 0;
  bool ShowFileProgress = false;
  int64_t TotalBytes = 0;
  int64_t TotalReceived = 0;
  double SpeedBps = 0;
  Time LastSampleAt;
  int64_t LastSampleBytes = 0;
  Time LastRefreshAt;
  std::string AutoDeviceID;
};

// Progress of the automatic status scan of one trusted device.
struct autoRunProgress {
  int64_t Total = 0;
  int64_t Completed = 0;
  Time UpdatedAt;
};

struct activeTransferTask {
  transferUIState UI;
  bool Active = false;
  bool IsAuto = false;
  uint64_t Sequence = 0;
  uint64_t Revision = 0;
};

}  // namespace pelicove
