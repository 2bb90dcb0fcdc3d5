// The automatic-backup ledger as held in memory (guarded by LedgerStore::autoMu).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/rfc3339.h"

namespace pelicove {

struct autoComponentRecord {
  int64_t Index = 0;
  std::string Name;
  std::string Path;
  int64_t Size = 0;
  std::string SHA256;
  Time UpdatedAt;
  bool operator==(const autoComponentRecord&) const = default;
};

struct autoAssetRecord {
  int64_t ComponentCount = 0;
  std::map<std::string, autoComponentRecord> Components;
  bool Completed = false;
  Time UpdatedAt;
  bool operator==(const autoAssetRecord&) const = default;
};

// A trusted device's own fields: who it is, the folder its files go to, the secret it shares with
// this PC and when its record was made and last changed. The ledger's record, a journal line of
// the device and a copy without assets all carry them, and copy them as one.
struct autoDeviceIdentity {
  std::string DeviceID;
  std::string DeviceName;
  std::string FolderName;
  std::string SharedSecret;  // standard Base64 of the 32 secret bytes, in memory only in clear
  // The stored text of a secret this protection key cannot open, written back as it was.
  std::string UnopenedSharedSecret;
  Time CreatedAt;
  Time UpdatedAt;
  bool operator==(const autoDeviceIdentity&) const = default;
};

struct autoDeviceRecord : autoDeviceIdentity {
  std::vector<std::string> Baseline;
  std::map<std::string, autoAssetRecord> Assets;
  bool operator==(const autoDeviceRecord&) const = default;
};

struct autoLedger {
  int64_t Version = 1;
  std::string LibraryID;
  std::map<std::string, autoDeviceRecord> Devices;
  bool operator==(const autoLedger&) const = default;
};

}  // namespace pelicove
