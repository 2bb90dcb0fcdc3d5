/*
 * Builds a data protection whose key depends on the given folder. On Windows the folder's name
 * becomes extra entropy for the system's own protection, and both directions go through one
 * helper; elsewhere the folder holds a key file of its own.
 */
#include "other_key_protection.h"

#ifdef _WIN32
#include <windows.h>

#include <wincrypt.h>

#include <dpapi.h>

#include <string>
#endif

namespace pelicove::testing {

#ifdef _WIN32
namespace {

// One user has one key with the system, so another key is the system's protection with extra
// entropy that the receiver never passes: its blobs look like the receiver's and do not open.
class EntropyDataProtection final : public platform::DataProtection {
 public:
  explicit EntropyDataProtection(std::string entropy) : entropy_(std::move(entropy)) {}

  Result<Bytes> protect(ByteView plain) override { return call(plain, true); }
  Result<Bytes> unprotect(ByteView blob) override { return call(blob, false); }
  // Recognising a blob needs no entropy here, so the question goes to the same implementation that
  // userKeyDataProtection gives other callers.
  bool isProtectedBlob(ByteView blob) const override { return own_->isProtectedBlob(blob); }

 private:
  Result<Bytes> call(ByteView input, bool protect) {
    // An empty input may have a null data pointer; this byte gives the call a valid address while
    // the length stays 0.
    BYTE nothing = 0;
    DATA_BLOB in{static_cast<DWORD>(input.size()),
                 input.empty() ? &nothing : const_cast<BYTE*>(input.data())};
    DATA_BLOB extra{static_cast<DWORD>(entropy_.size()), reinterpret_cast<BYTE*>(entropy_.data())};
    DATA_BLOB out{};
    const BOOL done = protect ? CryptProtectData(&in, nullptr, &extra, nullptr, nullptr,
                                                 CRYPTPROTECT_UI_FORBIDDEN, &out)
                              : CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr,
                                                   CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!done) return fail(protect ? "other key: cannot protect" : "other key: cannot unprotect");
    // The system allocates the output, so it is copied first and then released with LocalFree,
    // which must come after the copy.
    Bytes result(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return result;
  }

  std::string entropy_;
  std::shared_ptr<platform::DataProtection> own_ = platform::userKeyDataProtection({});
};

}  // namespace

std::shared_ptr<platform::DataProtection> otherKeyDataProtection(const std::filesystem::path& dir) {
  const std::wstring& name = dir.native();
  // The name's raw bytes are used with an explicit length, since they contain zero bytes that
  // would end a C string. A 10-character path gives 10 + 20 = 30 bytes of entropy. Paths are not
  // normalised, so two spellings of one folder give different keys.
  return std::make_shared<EntropyDataProtection>(
      "other key " +
      std::string(reinterpret_cast<const char*>(name.data()), name.size() * sizeof(wchar_t)));
}
#else
std::shared_ptr<platform::DataProtection> otherKeyDataProtection(const std::filesystem::path& dir) {
  return platform::userKeyDataProtection(dir / "other.key");
}
#endif

}  // namespace pelicove::testing
