// X25519, HKDF, HMAC and SHA-256 over OpenSSL 3.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

#include "platform/crypto.h"

namespace pelicove::platform {
namespace {

// These deleters let unique_ptr free OpenSSL objects on every early return.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct KdfFree {
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// OpenSSL wants a valid pointer even for empty inputs.
const uint8_t kEmpty[1] = {0};
// An empty view may have a null data pointer. Callers still pass its real size, 0, so the byte in
// kEmpty never counts as input.
const uint8_t* dataOrEmpty(ByteView v) {
  return v.empty() ? kEmpty : v.data();
}

// Copies both raw halves out of pkey, which stays the caller's to free. The lengths go in as
// buffer sizes and come back as bytes written, so both are checked to be 32.
Result<X25519PrivateKey> fromPkey(EVP_PKEY* pkey) {
  X25519PrivateKey key;
  size_t privLen = key.scalar.size();
  size_t pubLen = key.publicKey.size();
  if (EVP_PKEY_get_raw_private_key(pkey, key.scalar.data(), &privLen) != 1 ||
      EVP_PKEY_get_raw_public_key(pkey, key.publicKey.data(), &pubLen) != 1 || privLen != 32 ||
      pubLen != 32) {
    // The scalar may already have been read when the public half fails.
    OPENSSL_cleanse(key.scalar.data(), key.scalar.size());
    return fail("x25519: cannot read key");
  }
  return key;
}

// Combines all bytes without stopping early, so the time taken does not show where a secret's
// first non-zero byte is.
bool allZero(const Key32& k) {
  uint8_t acc = 0;
  for (uint8_t b : k) acc |= b;
  return acc == 0;
}

}  // namespace

Result<X25519PrivateKey> x25519Generate() {
  PkeyPtr pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  if (!pkey) return fail("x25519: key generation failed");
  return fromPkey(pkey.get());
}

// Needs only the private half; OpenSSL computes the public key from it.
Result<X25519PrivateKey> x25519FromScalar(ByteView scalar) {
  if (scalar.size() != 32) return fail("x25519: private key must be 32 bytes");
  PkeyPtr pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size()));
  if (!pkey) return fail("x25519: bad private key");
  return fromPkey(pkey.get());
}

// Uses only the scalar of priv, never its publicKey. The result is the raw X25519 output, with no
// key derivation applied.
Result<Key32> x25519Agree(const X25519PrivateKey& priv, ByteView peerPublic) {
  if (peerPublic.size() != 32) return fail("x25519: peer public key must be 32 bytes");
  PkeyPtr own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.scalar.data(),
                                           priv.scalar.size()));
  PkeyPtr peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
  if (!own || !peer) return fail("x25519: bad key");
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  Key32 secret{};
  size_t len = secret.size();
  // The order is fixed: initialise, set the peer, then derive. The length must still be 32
  // afterwards, or the secret would be only partly filled.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1 || len != secret.size()) {
    OPENSSL_cleanse(secret.data(), secret.size());
    return fail("x25519: key agreement failed");
  }
  // OpenSSL refuses low-order points already; the check stays in case a provider does not.
  if (allZero(secret)) return fail("x25519: key agreement failed");
  return secret;
}

Result<Bytes> hkdfSha256(ByteView ikm, ByteView salt, ByteView info, size_t length) {
  // HKDF can expand to at most 255 hash blocks, here 255 * 32 = 8160 bytes.
  if (length == 0 || length > 255 * 32) return fail("hkdf: bad output length");
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) return fail("hkdf: not available");
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return fail("hkdf: out of memory");
  char digest[] = "SHA256";
  // The parameter API takes non-const pointers but only reads through them.
  auto octets = [](const char* name, ByteView v) {
    return OSSL_PARAM_construct_octet_string(name, const_cast<uint8_t*>(dataOrEmpty(v)), v.size());
  };
  // The parameters hold pointers, not copies, so digest and the three inputs must outlive the
  // derive call. A size of 0 for the digest name means that OpenSSL measures the string itself.
  // With no mode given, HKDF does both extract and expand.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      octets(OSSL_KDF_PARAM_KEY, ikm),
      octets(OSSL_KDF_PARAM_SALT, salt),
      octets(OSSL_KDF_PARAM_INFO, info),
      OSSL_PARAM_construct_end(),
  };
  Bytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return fail("hkdf: derivation failed");
  }
  return out;
}

Key32 hmacSha256(ByteView key, ByteView data) {
  Key32 mac{};
  size_t len = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, dataOrEmpty(key), key.size(),
                 dataOrEmpty(data), data.size(), mac.data(), mac.size(), &len) ||
      len != mac.size()) {
    // Only a broken OpenSSL installation gets here; a zero MAC never matches a real one.
    mac.fill(0);
  }
  return mac;
}

// The return type has no room for an error, so a failed digest comes back as 32 zero bytes.
Key32 sha256(ByteView data) {
  Key32 digest{};
  unsigned len = 0;
  if (EVP_Digest(dataOrEmpty(data), data.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1)
    digest.fill(0);
  return digest;
}

// Only the contents are compared in constant time. Differing sizes return at once, so the length
// must not be a secret.
bool constantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void secureZero(std::span<uint8_t> data) {
  // Unlike a plain memset, this is not optimised away when the buffer is never read again.
  if (!data.empty()) OPENSSL_cleanse(data.data(), data.size());
}

// The context is null when allocation failed. Update then drops its data and finish returns zeros,
// so neither touches a null context.
struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (state_->ctx) EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::update(ByteView data) {
  if (!data.empty() && state_->ctx) EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size());
}

Key32 Sha256::finish() {
  Key32 digest{};
  unsigned len = 0;
  if (!state_->ctx || EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &len) != 1)
    digest.fill(0);
  // Starts afresh, so the object can be used again: update "a", finish, update "b", finish gives
  // the hash of "b" the second time, not of "ab".
  if (state_->ctx) EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr);
  return digest;
}

}  // namespace pelicove::platform
