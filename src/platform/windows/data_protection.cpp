// Secrets at rest through the system's data protection API in the current user's scope: the
// system keeps the key with the user's profile, so there is no key file here.
#include <windows.h>

#include <wincrypt.h>

#include <dpapi.h>

#include <algorithm>
#include <array>
#include <climits>

#include "platform/data_protection.h"
#include "platform/windows/wide.h"

namespace pelicove::platform {
namespace {

// Every blob the API makes starts with its version, 1 as a little-endian 32-bit number, and the
// 16 bytes of its provider: on Windows the GUID df9d8cd0-1501-11d1-8c7a-00c04fc297eb in the byte
// order of a GUID in memory, under Wine the text "Wine Crypt32 ok" with its NUL. The first byte
// is not printable and a blob is far longer than a key, so no plain secret of an earlier version
// looks like one.
constexpr std::array<uint8_t, 4> kVersion = {0x01, 0x00, 0x00, 0x00};
constexpr std::array<uint8_t, 16> kWindowsProvider = {
    0xd0, 0x8c, 0x9d, 0xdf, 0x01, 0x15, 0xd1, 0x11, 0x8c, 0x7a, 0x00, 0xc0, 0x4f, 0xc2, 0x97, 0xeb};
constexpr std::array<uint8_t, 16> kWineProvider = {'W', 'i', 'n', 'e', ' ', 'C', 'r', 'y',
                                                   'p', 't', '3', '2', ' ', 'o', 'k', 0x00};
constexpr size_t kHeaderSize = kVersion.size() + kWindowsProvider.size();

bool startsWith(ByteView bytes, ByteView prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Frees what the API allocated, wiping it first when it holds a secret.
class LocalBlob {
 public:
  LocalBlob() = default;
  ~LocalBlob() {
    if (blob.pbData == nullptr) return;
    if (secret) SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
  }
  LocalBlob(const LocalBlob&) = delete;
  LocalBlob& operator=(const LocalBlob&) = delete;

  DATA_BLOB blob{};
  bool secret = false;
};

// The API only reads its input but takes it through a non-const pointer. Wine refuses an empty
// input without a pointer, so an empty one points somewhere all the same.
DATA_BLOB inputOf(ByteView bytes) {
  static BYTE nothing = 0;
  DATA_BLOB in{};
  in.cbData = static_cast<DWORD>(bytes.size());
  in.pbData = bytes.empty() ? &nothing : const_cast<BYTE*>(bytes.data());
  return in;
}

class SystemDataProtection final : public DataProtection {
 public:
  Result<Bytes> protect(ByteView plain) override {
    if (plain.size() > ULONG_MAX) return fail("data protection: secret too large");
    DATA_BLOB in = inputOf(plain);
    LocalBlob out;
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.blob))
      return fail("data protection: " + win::windowsErrorText(GetLastError()));
    return Bytes(out.blob.pbData, out.blob.pbData + out.blob.cbData);
  }

  bool isProtectedBlob(ByteView blob) const override {
    if (blob.size() <= kHeaderSize || !startsWith(blob, kVersion)) return false;
    const ByteView provider = blob.subspan(kVersion.size());
    return startsWith(provider, kWindowsProvider) || startsWith(provider, kWineProvider);
  }

  Result<Bytes> unprotect(ByteView blob) override {
    if (!isProtectedBlob(blob)) return fail("not a protected blob");
    if (blob.size() > ULONG_MAX) return fail("protected blob does not verify");
    DATA_BLOB in = inputOf(blob);
    LocalBlob out;
    out.secret = true;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out.blob))
      return fail("protected blob does not verify: " + win::windowsErrorText(GetLastError()));
    return Bytes(out.blob.pbData, out.blob.pbData + out.blob.cbData);
  }
};

}  // namespace

std::shared_ptr<DataProtection> userKeyDataProtection(std::filesystem::path /*keyFile*/) {
  return std::make_shared<SystemDataProtection>();
}

}  // namespace pelicove::platform
