// Throughput of the two crypto libraries the Windows build could use for the hot paths: opening
// the largest stream records with AES-256-GCM and hashing file chunks with SHA-256, each through
// BCrypt (one call per record) and through libgcrypt, and then through the platform seam, which
// is what the receiver pays. Run it under the system in question (Wine, Windows) and compare
// the MB/s; the seams' file comments name the choice these figures led to.
#include <windows.h>

#include <bcrypt.h>
#include <gcrypt.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/crypto.h"

namespace {

using pelicove::Bytes;

constexpr size_t kRecord = 256 * 1024;
constexpr size_t kTag = 16;
constexpr int kRounds = 200;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "windows_crypto_figures: %s\n", what);
  std::exit(1);
}

// Runs op until at least half a second has gone by and prints the bytes per second it reached.
void report(const char* name, const std::function<void()>& op) {
  op();  // warm-up: first-use set-up stays out of the figure
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  size_t runs = 0;
  do {
    for (int i = 0; i < kRounds / 10; ++i) op();
    runs += kRounds / 10;
  } while (Clock::now() - start < std::chrono::milliseconds(500));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%-46s %9.1f MB/s\n", name, static_cast<double>(runs * kRecord) / seconds / 1e6);
}

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
  return b;
}

void gcryptSetup() {
  if (!gcry_check_version(GCRYPT_VERSION)) die("libgcrypt too old");
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
}

struct BcryptGcm {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  explicit BcryptGcm(const Bytes& secret) {
    if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_AES_ALGORITHM, nullptr, 0) != 0 ||
        BCryptSetProperty(alg, BCRYPT_CHAINING_MODE,
                          reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                          sizeof(BCRYPT_CHAIN_MODE_GCM), 0) != 0 ||
        BCryptGenerateSymmetricKey(alg, &key, nullptr, 0, const_cast<PUCHAR>(secret.data()),
                                   static_cast<ULONG>(secret.size()), 0) != 0)
      die("bcrypt aes-gcm set-up failed");
  }
  ~BcryptGcm() {
    BCryptDestroyKey(key);
    BCryptCloseAlgorithmProvider(alg, 0);
  }
  bool run(bool seal, Bytes& nonce, Bytes& aad, const uint8_t* in, size_t n, uint8_t* out,
           uint8_t* tag) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = nonce.data();
    info.cbNonce = static_cast<ULONG>(nonce.size());
    info.pbAuthData = aad.data();
    info.cbAuthData = static_cast<ULONG>(aad.size());
    info.pbTag = tag;
    info.cbTag = kTag;
    ULONG done = 0;
    auto call = seal ? BCryptEncrypt : BCryptDecrypt;
    return call(key, const_cast<PUCHAR>(in), static_cast<ULONG>(n), &info, nullptr, 0, out,
                static_cast<ULONG>(n), &done, 0) == 0;
  }
};

}  // namespace

int main() {
  gcryptSetup();
  const Bytes key(32, 0x42);
  Bytes nonce(12, 0x01);
  Bytes aad = {'s', 'e', 's', 's', 'i', 'o', 'n'};
  const Bytes plain = pattern(kRecord);
  Bytes sealed(kRecord + kTag);
  Bytes opened(kRecord);

  std::printf("256 KiB records and blocks\n");
  {
    BcryptGcm gcm(key);
    if (!gcm.run(true, nonce, aad, plain.data(), kRecord, sealed.data(), sealed.data() + kRecord))
      die("bcrypt seal failed");
    report("AES-256-GCM open, BCrypt (one call)", [&] {
      if (!gcm.run(false, nonce, aad, sealed.data(), kRecord, opened.data(),
                   sealed.data() + kRecord))
        die("bcrypt open failed");
    });
  }
  {
    gcry_cipher_hd_t hd = nullptr;
    if (gcry_cipher_open(&hd, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0) != 0 ||
        gcry_cipher_setkey(hd, key.data(), key.size()) != 0)
      die("libgcrypt aes-gcm set-up failed");
    report("AES-256-GCM open, libgcrypt", [&] {
      if (gcry_cipher_setiv(hd, nonce.data(), nonce.size()) != 0 ||
          gcry_cipher_authenticate(hd, aad.data(), aad.size()) != 0 || gcry_cipher_final(hd) != 0 ||
          gcry_cipher_decrypt(hd, opened.data(), kRecord, sealed.data(), kRecord) != 0 ||
          gcry_cipher_checktag(hd, sealed.data() + kRecord, kTag) != 0)
        die("libgcrypt open failed");
    });
    gcry_cipher_close(hd);
  }
  {
    auto gcm = pelicove::platform::Aes256Gcm::create(key);
    if (!gcm) die("seam aes-gcm set-up failed");
    uint8_t type = 0;
    Bytes body;
    report("AES-256-GCM open, seam (head + appended body)", [&] {
      body.clear();
      if (!(*gcm)->open(nonce, aad, sealed, {&type, 1}, body)) die("seam open failed");
    });
    Bytes inPlace;
    report("AES-256-GCM open, seam (in place)", [&] {
      inPlace = sealed;  // the copy stands for the record's arrival into its buffer
      std::span<uint8_t> plainPart(inPlace.data(), kRecord);
      if (!(*gcm)->open(nonce, aad, inPlace, plainPart.first(1), plainPart.subspan(1)))
        die("seam in-place open failed");
    });
  }

  uint8_t digest[32];
  {
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
      die("bcrypt sha-256 set-up failed");
    report("SHA-256, BCrypt", [&] {
      if (BCryptHash(alg, nullptr, 0, const_cast<PUCHAR>(plain.data()), kRecord, digest,
                     sizeof digest) != 0)
        die("bcrypt sha-256 failed");
    });
    BCryptCloseAlgorithmProvider(alg, 0);
  }
  report("SHA-256, libgcrypt",
         [&] { gcry_md_hash_buffer(GCRY_MD_SHA256, digest, plain.data(), kRecord); });
  pelicove::platform::Sha256 sha;
  report("SHA-256, seam", [&] {
    sha.update(plain);
    (void)sha.finish();
  });
  return 0;
}
