// Loads arbitrary bytes as the ledger file; whatever loads must be written and loaded again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "autobackup/ledger_json.h"
#include "platform/data_protection.h"
#include "temp_dir.h"

namespace {

// Both statics are built on first use and live for the whole process, so every encode and decode
// shares one key file. The folder must be declared before the protection, which takes its path and
// is destroyed before it.
pelicove::platform::DataProtection& protection() {
  static pelicove::testing::TempDir dir;
  static auto dp = pelicove::platform::userKeyDataProtection(dir.path() / "secret.key");
  return *dp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = pelicove::decodeAutoLedger(text, protection());
  if (!decoded.ok()) return 0;
  auto encoded = pelicove::encodeAutoLedger(decoded->ledger, protection());
  if (!encoded.ok()) std::abort();
  auto again = pelicove::decodeAutoLedger(*encoded, protection());
  // The input may carry plain secrets, but what the encoder wrote must not: plainSecrets on the
  // second decode is a failure.
  if (!again.ok() || again->plainSecrets) std::abort();
  if (again->ledger.LibraryID != decoded->ledger.LibraryID ||
      again->ledger.Devices.size() != decoded->ledger.Devices.size())
    std::abort();
  return 0;
}
