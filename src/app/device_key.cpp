#include "app/device_key.h"

#include <fstream>
#include <iterator>

#include "base/atomic_write.h"

namespace pelicove {
namespace {

Result<Bytes> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("open " + path.string() + ": cannot read");
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("read " + path.string() + ": failed");
  return data;
}

Status writeProtected(const std::filesystem::path& path, platform::DataProtection& protection,
                      ByteView scalar) {
  auto blob = protection.protect(scalar);
  if (!blob) return blob.takeError();
  return atomicWriteFile(path, *blob, 0600);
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
