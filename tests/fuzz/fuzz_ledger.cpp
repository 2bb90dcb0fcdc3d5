// Loads arbitrary bytes as the ledger file; whatever loads must be written and loaded again.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "autobackup/ledger_json.h"

namespace {

pelicove::platform::DataProtection& protection() {
  static auto dp = [] {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "pelicove-fuzz-ledger-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return pelicove::platform::userKeyDataProtection(std::filesystem::path(tmpl) / "secret.key");
  }();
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
  if (!again.ok() || again->plainSecrets) std::abort();
  if (again->ledger.LibraryID != decoded->ledger.LibraryID ||
      again->ledger.Devices.size() != decoded->ledger.Devices.size())
    std::abort();
  return 0;
}
