/*
 * Gets the receiver's X25519 key from its file or makes a new one. The file normally holds the
 * 32-byte scalar as a DataProtection blob, and writeProtected does the writing both for a fresh
 * key and for one found in plain form. Content that yields no key is set aside first, and only
 * then is a fresh key generated and stored.
 */
#include "app/device_key.h"

#include "base/log.h"
#include "base/utf8_path.h"
#include "platform/files.h"
#include "platform/keep_aside.h"

namespace pelicove {
namespace {

Status writeProtected(const std::filesystem::path& path, platform::DataProtection& protection,
                      ByteView scalar) {
  auto blob = protection.protect(scalar);
  if (!blob) return blob.takeError();
  return platform::atomicWriteFile(path, *blob, 0600);
}

// The key in the file's content, when there is one; why not otherwise.
Result<platform::X25519PrivateKey> keyOf(const std::string& content,
                                         const std::filesystem::path& path,
                                         platform::DataProtection& protection) {
  const ByteView bytes = asBytes(content);
  if (bytes.size() == 32) {
    auto key = platform::x25519FromScalar(bytes);
    // Bytes that make no key here are still tried as a protected blob below. When they do make
    // one, the result of the re-write is dropped, since the key is usable either way.
    if (key) {
      (void)writeProtected(path, protection, bytes);
      return key;
    }
  }
  auto plain = protection.unprotect(bytes);
  if (!plain) return plain.takeError();
  if (plain->size() != 32) return fail("not a key");
  return platform::x25519FromScalar(*plain);
}

}  // namespace

Result<platform::X25519PrivateKey> loadOrCreateDeviceKey(const std::filesystem::path& path,
                                                         platform::DataProtection& protection) {
  auto content = platform::readFileIfPresent(path);
  // True for a read error as well as for a file that is there; only a read that finds no file goes
  // straight to a new key.
  if (!content || *content) {
    auto key = content ? keyOf(**content, path, protection)
                       : Result<platform::X25519PrivateKey>(content.takeError());
    if (key) return key;
    // Protected under another key, perhaps: kept, so it still works once that key is back.
    auto aside = platform::keepAside(path, "unreadable");
    if (!aside) {
      return fail("device key cannot be used (" + key.error() +
                  ") and cannot be kept aside: " + aside.error());
    }
    logLine("device key cannot be used (" + key.error() + "); kept as " +
            utf8Path(aside->filename()) + ", a new one is made and phones pair again");
  }
  auto fresh = platform::x25519Generate();
  if (!fresh) return fresh.takeError();
  // The new key is handed out only once it is stored. Otherwise the next start would make another,
  // and phones paired with this one would have to pair again.
  if (auto st = writeProtected(path, protection, fresh->scalar); !st) return st.takeError();
  return fresh;
}

}  // namespace pelicove
