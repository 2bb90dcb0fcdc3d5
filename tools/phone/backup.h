// Auto Backup from the phone's side: registering over a paired direct stream, and a backup run
// on a trusted stream that asks the PC what it already holds and sends only the rest.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "autobackup/auto_messages.h"
#include "base/result.h"
#include "phone/phone_stream.h"
#include "phone/sender.h"

namespace pelicove::phone {

// A library asset: files in one folder with the same stem (a photo and its live video) are the
// components of one asset, in name order. The key is derived from the folder-relative stem, so
// it stays the same across runs.
struct Asset {
  std::string key;
  std::vector<std::filesystem::path> components;
};

std::vector<Asset> scanAssets(const std::filesystem::path& folder);

Result<autoRegisterAck> registerDevice(PhoneStream& stream, const std::string& deviceId,
                                       const std::string& deviceName, const std::string& secretB64,
                                       std::chrono::milliseconds timeout);

struct BackupIdentity {
  std::string deviceId;
  std::string deviceName;
  std::string libraryId;
};

struct BackupPlan {
  size_t baselineKeys = 0;             // keys the PC holds as this device's baseline
  std::vector<std::string> completed;  // asset keys the PC reports as stored
  std::vector<Asset> missing;          // what still has to be sent
};

// Optionally replaces the baseline with every asset key, reads the baseline back page by page,
// and asks for completed assets in batches of at most 1000 keys (the last one final).
Result<BackupPlan> planBackup(PhoneStream& stream, const BackupIdentity& id,
                              const std::vector<Asset>& assets, bool uploadBaseline,
                              std::chrono::milliseconds timeout);

}  // namespace pelicove::phone
