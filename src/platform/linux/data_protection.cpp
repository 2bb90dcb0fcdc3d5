// Secrets at rest, sealed with AES-256-GCM under a random key kept in a private file of the user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/crypto.h"
#include "platform/data_protection.h"
#include "platform/error_text.h"

namespace pelicove::platform {
namespace {

// Starts with NUL so a blob is never mistaken for text, and is longer than a plain key.
constexpr std::array<uint8_t, 8> kMagic = {0x00, 'P', 'L', 'C', 'D', 'P', 0x01, 0x00};
constexpr size_t kKeySize = 32;
// A blob is the 8 magic bytes, the nonce, the ciphertext and the tag, in that order; the header is
// the part before the ciphertext.
constexpr size_t kHeaderSize = kMagic.size() + Aes256Gcm::kNonceSize;

std::string errnoText(const std::string& what, int err) {
  return what + ": " + errorText(err);
}

// Closes its descriptor at scope end. It may hold -1 from a failed open, which callers test
// through get().
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads the whole key file; nullopt when it does not exist.
Result<std::optional<Key32>> readKeyFile(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only a missing file counts as "no key yet". Any other failure is an error, so an unreadable
    // key is not taken for an absent one.
    if (errno == ENOENT) return std::optional<Key32>{};
    return fail(errnoText("data protection key", errno));
  }
  // One byte more than a key, so that a longer file is noticed.
  std::array<uint8_t, kKeySize + 1> buf{};
  size_t got = 0;
  // A read may return less than asked, so this goes on until end of file or 33 bytes. A 40-byte
  // file stops at 33 and a 10-byte file at 10; both fail the size check.
  while (got < buf.size()) {
    ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      OPENSSL_cleanse(buf.data(), buf.size());
      return fail(errnoText("data protection key", errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != kKeySize) {
    OPENSSL_cleanse(buf.data(), buf.size());
    // Replacing it would make every secret protected with it unreadable.
    return fail("data protection key file has the wrong size");
  }
  Key32 key{};
  std::copy_n(buf.begin(), kKeySize, key.begin());
  OPENSSL_cleanse(buf.data(), buf.size());
  return std::optional<Key32>{key};
}

// Creates missing folders from the top down. For /a/b/c where only /a exists, the recursion stops
// at /a, then makes b and c with mode 0700. Folders that already exist keep their mode.
Status makePrivateDirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (auto st = makePrivateDirs(dir.parent_path()); !st) return st;
  // EEXIST is accepted because another process may have made the folder since the check.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(errnoText("data protection key folder", errno));
  return {};
}

// Writes a new key under a temporary name and links it into place, so that a reader never sees
// a partial key and two processes starting at once agree on one key.
Status createKeyFile(const std::filesystem::path& path, const Key32& key) {
  if (auto st = makePrivateDirs(path.parent_path()); !st) return st;
  std::array<uint8_t, 8> unique{};
  // Eight random bytes give 16 hex digits, so processes starting together do not share a temporary
  // file.
  if (auto st = randomFill(unique); !st) return st;
  std::filesystem::path tmp = path;
  tmp += ".new-";
  for (uint8_t b : unique)
    tmp += std::string{"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 15]};
  {
    // O_EXCL fails rather than reuse an existing file, and mode 0600 keeps other users out from
    // the moment of creation.
    FileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return fail(errnoText("data protection key", errno));
    ::fchmod(fd.get(), 0600);
    size_t done = 0;
    while (done < key.size()) {
      ssize_t n = ::write(fd.get(), key.data() + done, key.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(errnoText("data protection key", err));
      }
      done += static_cast<size_t>(n);
    }
    // Synced before linking, so the final name appears only after the key bytes have been flushed.
    if (::fsync(fd.get()) != 0) {
      int err = errno;
      ::unlink(tmp.c_str());
      return fail(errnoText("data protection key", err));
    }
  }
  // Unlike a rename, link never replaces an existing file, so a key already in place survives.
  int linked = ::link(tmp.c_str(), path.c_str());
  // Saved before unlink can change it.
  int err = errno;
  ::unlink(tmp.c_str());
  // EEXIST means that another process won. That is no failure, as the caller reads back whichever
  // key is in place.
  if (linked != 0 && err != EEXIST) return fail(errnoText("data protection key", err));
  return {};
}

// Loads or creates the key on first use and keeps it in memory until destruction. Each call builds
// its own cipher from it, so concurrent calls share no cipher context, only the key behind the
// mutex.
class UserKeyDataProtection final : public DataProtection {
 public:
  explicit UserKeyDataProtection(std::filesystem::path keyFile) : keyFile_(std::move(keyFile)) {}
  ~UserKeyDataProtection() override { OPENSSL_cleanse(key_.data(), key_.size()); }
  UserKeyDataProtection(const UserKeyDataProtection&) = delete;
  UserKeyDataProtection& operator=(const UserKeyDataProtection&) = delete;

  Result<Bytes> protect(ByteView plain) override {
    auto aead = cipher();
    if (!aead) return aead.takeError();
    // Every blob gets a fresh random nonce, since repeating one under the same key breaks GCM's
    // secrecy and authentication.
    std::array<uint8_t, Aes256Gcm::kNonceSize> nonce{};
    if (auto st = randomFill(nonce); !st) return st.takeError();
    std::array<uint8_t, kHeaderSize> header{};
    std::memcpy(header.data(), kMagic.data(), kMagic.size());
    std::memcpy(header.data() + kMagic.size(), nonce.data(), nonce.size());
    Bytes blob(header.begin(), header.end());
    // Seal appends, so the ciphertext and tag land right after the header already in blob.
    if (auto st = (*aead)->seal(nonce, kMagic, plain, blob); !st) return st.takeError();
    return blob;
  }

  // Checks only length and magic, without the key, so true does not mean that the blob will open.
  // The shortest one accepted is a header plus a tag, which is what an empty secret produces.
  bool isProtectedBlob(ByteView blob) const override {
    return blob.size() >= kHeaderSize + Aes256Gcm::kTagSize &&
           std::equal(kMagic.begin(), kMagic.end(), blob.begin());
  }

  Result<Bytes> unprotect(ByteView blob) override {
    if (!isProtectedBlob(blob)) return fail("not a protected blob");
    auto aead = cipher();
    if (!aead) return aead.takeError();
    Bytes plain;
    // The length check above keeps both subspans in range. A changed byte and a different key give
    // the same error.
    if (!(*aead)->open(blob.subspan(kMagic.size(), Aes256Gcm::kNonceSize), kMagic,
                       blob.subspan(kHeaderSize), plain))
      return fail("protected blob does not verify");
    return plain;
  }

 private:
  Result<std::unique_ptr<Aes256Gcm>> cipher() {
    // Covers the load as well as the read of key_, so two threads cannot both load. A failed load
    // leaves loaded_ false, and the next call tries again.
    std::lock_guard lock(mu_);
    if (!loaded_) {
      if (auto st = loadOrCreateKey(); !st) return st.takeError();
      loaded_ = true;
    }
    return Aes256Gcm::create(key_);
  }

  Status loadOrCreateKey() {
    auto existing = readKeyFile(keyFile_);
    if (!existing) return existing.takeError();
    // The outer test was for an error; this one is for a file that does not exist.
    if (!*existing) {
      Key32 fresh{};
      if (auto st = randomFill(fresh); !st) return st;
      auto created = createKeyFile(keyFile_, fresh);
      // Wiped before the result is looked at, so that both outcomes clear it.
      OPENSSL_cleanse(fresh.data(), fresh.size());
      if (!created) return created;
      // Read back: another process may have created the file first.
      existing = readKeyFile(keyFile_);
      if (!existing) return existing.takeError();
      if (!*existing) return fail("data protection key file vanished");
    }
    key_ = **existing;
    // Clears the intermediate copy; from here on key_ holds the key, and the destructor wipes it.
    OPENSSL_cleanse((*existing)->data(), (*existing)->size());
    return {};
  }

  const std::filesystem::path keyFile_;
  std::mutex mu_;
  // Guarded by mu_ together with key_, which is meaningful only once this is true.
  bool loaded_ = false;
  Key32 key_{};
};

}  // namespace

// Does not touch the file yet, so a problem with the key shows up in the first protect or
// unprotect.
std::shared_ptr<DataProtection> userKeyDataProtection(std::filesystem::path keyFile) {
  return std::make_shared<UserKeyDataProtection>(std::move(keyFile));
}

}  // namespace pelicove::platform
