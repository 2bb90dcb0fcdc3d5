#include "app/device_key.h"

#include "platform/files.h"

namespace pelicove {
namespace {

Result<Bytes> readWholeFile(const std::filesystem::path& path) {
  auto text = platform::readFile(path);
  if (!text) return text.takeError();
  return Bytes(text->begin(), text->end());
}

Status writeProtected(const std::filesystem::path& path, platform::DataProtection& protection,
                      ByteView scalar) {
  auto blob = protection.protect(scalar);
  if (!blob) return blob.takeError();
  return platform::atomicWriteFile(path, *blob, 0600);
}

}  // namespace

Result<platform::X25519PrivateKey> loadOrCreateDeviceKey(const std::filesystem::path& path,
                                                         platform::DataProtection& protection) {
  auto content = readWholeFile(path);
  if (content && content->size() == 32) {
    auto key = platform::x25519FromScalar(*content);
    if (key) {
      (void)writeProtected(path, protection, *content);
      return key;
    }
  }
  if (content) {
    auto plain = protection.unprotect(*content);
    if (plain && plain->size() == 32) {
      if (auto key = platform::x25519FromScalar(*plain)) return key;
    }
  }
  auto fresh = platform::x25519Generate();
  if (!fresh) return fresh.takeError();
  if (auto st = writeProtected(path, protection, fresh->scalar); !st) return st.takeError();
  return fresh;
}

}  // namespace pelicove
