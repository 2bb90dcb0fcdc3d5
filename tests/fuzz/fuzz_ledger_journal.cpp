// Replays arbitrary bytes as the ledger's journal over a ledger with one device; whatever the
// replay leaves must be written and loaded again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "autobackup/ledger_changes.h"
#include "autobackup/ledger_json.h"
#include "platform/data_protection.h"
#include "temp_dir.h"

namespace {

pelicove::platform::DataProtection& protection() {
  static pelicove::testing::TempDir dir;
  static auto dp = pelicove::platform::userKeyDataProtection(dir.path() / "secret.key");
  return *dp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  pelicove::autoLedger ledger;
  ledger.LibraryID = "0123456789abcdef0123456789abcdef";
  ledger.Devices["device-01"].DeviceID = "device-01";
  const auto replay = pelicove::replayJournal(ledger, text, protection(), 0);
  if (replay.otherLedger && replay.applied != 0) std::abort();
  auto encoded = pelicove::encodeAutoLedger(ledger, protection());
  if (!encoded.ok()) std::abort();
  auto again = pelicove::decodeAutoLedger(*encoded, protection());
  if (!again.ok() || again->ledger.Devices.size() != ledger.Devices.size()) std::abort();
  return 0;
}
