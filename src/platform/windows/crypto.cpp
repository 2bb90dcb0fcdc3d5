// X25519, HKDF, HMAC and SHA-256 over libgcrypt. X25519 has no other source: the system's BCrypt
// agrees on keys only on Windows itself, not under Wine. SHA-256 hashes every chunk of every
// received file, and libgcrypt hashes 256 KiB blocks about six times as fast as BCrypt does
// under Wine (bench/windows_crypto_figures.cpp), so the hash and the HMAC and HKDF built on it
// come from libgcrypt as well. libgcrypt 1.10 has no HKDF of its own: hkdfSha256 is RFC 5869's
// extract and expand over the library's HMAC.
#include <windows.h>

#include <gcrypt.h>

#include <algorithm>
#include <memory>

#include "platform/crypto.h"
#include "platform/windows/libgcrypt_setup.h"

namespace pelicove::platform {
namespace {

constexpr size_t kHashSize = 32;

bool allZero(const Key32& k) {
  uint8_t acc = 0;
  for (uint8_t b : k) acc |= b;
  return acc == 0;
}

struct MdClose {
  void operator()(gcry_md_hd_t hd) const { gcry_md_close(hd); }
};
using MdPtr = std::unique_ptr<gcry_md_handle, MdClose>;

// HMAC-SHA256 of the concatenated pieces; false when libgcrypt refuses.
bool hmacInto(ByteView key, std::initializer_list<ByteView> pieces, uint8_t* out) {
  win::ensureLibgcrypt();
  gcry_md_hd_t raw = nullptr;
  if (gcry_md_open(&raw, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC) != 0) return false;
  MdPtr hd(raw);
  // HMAC pads its key with zero bytes, so an empty key is the same as a single zero byte, which
  // libgcrypt accepts where it may refuse a key of length zero.
  static const uint8_t kZero = 0;
  if (key.empty()) key = ByteView(&kZero, 1);
  if (gcry_md_setkey(hd.get(), key.data(), key.size()) != 0) return false;
  for (ByteView piece : pieces)
    if (!piece.empty()) gcry_md_write(hd.get(), piece.data(), piece.size());
  const unsigned char* mac = gcry_md_read(hd.get(), GCRY_MD_SHA256);
  if (mac == nullptr) return false;
  std::copy_n(mac, kHashSize, out);
  return true;
}

}  // namespace

Result<X25519PrivateKey> x25519FromScalar(ByteView scalar) {
  if (scalar.size() != 32) return fail("x25519: private key must be 32 bytes");
  win::ensureLibgcrypt();
  X25519PrivateKey key;
  std::copy(scalar.begin(), scalar.end(), key.scalar.begin());
  // A null point is the curve's base point; libgcrypt clamps the scalar as X25519 defines.
  if (gcry_ecc_mul_point(GCRY_ECC_CURVE25519, key.publicKey.data(), key.scalar.data(), nullptr) !=
      0) {
    secureZero(key.scalar);
    return fail("x25519: bad private key");
  }
  return key;
}

Result<X25519PrivateKey> x25519Generate() {
  Key32 scalar{};
  if (!randomFill(scalar)) return fail("x25519: key generation failed");
  auto key = x25519FromScalar(scalar);
  secureZero(scalar);
  if (!key) return fail("x25519: key generation failed");
  return key;
}

Result<Key32> x25519Agree(const X25519PrivateKey& priv, ByteView peerPublic) {
  if (peerPublic.size() != 32) return fail("x25519: peer public key must be 32 bytes");
  win::ensureLibgcrypt();
  Key32 secret{};
  // libgcrypt ignores the top bit of the peer's u-coordinate, as X25519 requires.
  if (gcry_ecc_mul_point(GCRY_ECC_CURVE25519, secret.data(), priv.scalar.data(),
                         peerPublic.data()) != 0) {
    secureZero(secret);
    return fail("x25519: key agreement failed");
  }
  // libgcrypt returns the all-zero secret of a low-order point without complaint.
  if (allZero(secret)) return fail("x25519: key agreement failed");
  return secret;
}

Result<Bytes> hkdfSha256(ByteView ikm, ByteView salt, ByteView info, size_t length) {
  if (length == 0 || length > 255 * kHashSize) return fail("hkdf: bad output length");
  // Extract: an absent salt is a string of zeros as long as the hash, the same HMAC key as an
  // empty one.
  Key32 prk{};
  if (!hmacInto(salt, {ikm}, prk.data())) return fail("hkdf: derivation failed");
  // Expand: T(i) = HMAC(PRK, T(i-1) | info | i), the output their concatenation.
  Bytes out(length);
  Key32 block{};
  size_t done = 0;
  for (uint8_t counter = 1; done < length; ++counter) {
    const ByteView previous = counter == 1 ? ByteView{} : ByteView(block);
    if (!hmacInto(prk, {previous, info, ByteView(&counter, 1)}, block.data())) {
      secureZero(prk);
      secureZero(block);
      secureZero(out);
      return fail("hkdf: derivation failed");
    }
    const size_t n = std::min(kHashSize, length - done);
    std::copy_n(block.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += n;
  }
  secureZero(prk);
  secureZero(block);
  return out;
}

Key32 hmacSha256(ByteView key, ByteView data) {
  Key32 mac{};
  // Only a broken libgcrypt gets here; a zero MAC never matches a real one.
  if (!hmacInto(key, {data}, mac.data())) mac.fill(0);
  return mac;
}

Key32 sha256(ByteView data) {
  win::ensureLibgcrypt();
  Key32 digest{};
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), data.data(), data.size());
  return digest;
}

bool constantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  // Neither libgcrypt 1.10 nor Win32 offers a public comparison of this kind. Every byte is
  // looked at and the differences gathered without a branch; the volatile keeps the compiler
  // from stopping at the first difference.
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

void secureZero(std::span<uint8_t> data) {
  if (!data.empty()) SecureZeroMemory(data.data(), data.size());
}

struct Sha256::State {
  MdPtr hd;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  win::ensureLibgcrypt();
  gcry_md_hd_t raw = nullptr;
  if (gcry_md_open(&raw, GCRY_MD_SHA256, 0) == 0) state_->hd.reset(raw);
}

Sha256::~Sha256() = default;

void Sha256::update(ByteView data) {
  if (!data.empty() && state_->hd) gcry_md_write(state_->hd.get(), data.data(), data.size());
}

Key32 Sha256::finish() {
  Key32 digest{};
  if (!state_->hd) return digest;
  const unsigned char* d = gcry_md_read(state_->hd.get(), GCRY_MD_SHA256);
  if (d != nullptr) std::copy_n(d, kHashSize, digest.begin());
  gcry_md_reset(state_->hd.get());
  return digest;
}

}  // namespace pelicove::platform
