// AES-256-GCM over one libgcrypt cipher handle per object: the key schedule is set up once and
// every call only sets the nonce, since this runs for every record of a stream. libgcrypt opens
// 256 KiB records about a quarter faster than BCrypt's one-call form under Wine
// (bench/windows_crypto_figures.cpp), and it takes the plaintext in pieces, so the two-piece
// forms need neither a copy nor the chained BCrypt calls that give wrong output under Wine.
#include <gcrypt.h>

#include "platform/crypto.h"
#include "platform/windows/libgcrypt_setup.h"

namespace pelicove::platform {

struct Aes256Gcm::State {
  gcry_cipher_hd_t hd = nullptr;
  ~State() { gcry_cipher_close(hd); }
};

namespace {

bool start(gcry_cipher_hd_t hd, ByteView nonce, ByteView aad) {
  if (nonce.size() != Aes256Gcm::kNonceSize) return false;
  if (gcry_cipher_setiv(hd, nonce.data(), nonce.size()) != 0) return false;
  return aad.empty() || gcry_cipher_authenticate(hd, aad.data(), aad.size()) == 0;
}

// GCM is a stream mode: every input byte yields one output byte, and libgcrypt carries a
// partial block from one call to the next. in may be out itself.
bool encrypt(gcry_cipher_hd_t hd, ByteView in, uint8_t* out) {
  return in.empty() || gcry_cipher_encrypt(hd, out, in.size(), in.data(), in.size()) == 0;
}

bool decrypt(gcry_cipher_hd_t hd, ByteView in, uint8_t* out) {
  return in.empty() || gcry_cipher_decrypt(hd, out, in.size(), in.data(), in.size()) == 0;
}

void discard(std::span<uint8_t> head, std::span<uint8_t> body) {
  secureZero(head);
  secureZero(body);
}

}  // namespace

Aes256Gcm::Aes256Gcm(std::unique_ptr<State> state) : state_(std::move(state)) {}
Aes256Gcm::~Aes256Gcm() = default;

Result<std::unique_ptr<Aes256Gcm>> Aes256Gcm::create(ByteView key) {
  if (key.size() != 32) return fail("aes-256-gcm: key must be 32 bytes");
  win::ensureLibgcrypt();
  auto state = std::make_unique<State>();
  if (gcry_cipher_open(&state->hd, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0) != 0)
    return fail("aes-256-gcm: out of memory");
  if (gcry_cipher_setkey(state->hd, key.data(), key.size()) != 0)
    return fail("aes-256-gcm: cannot set key");
  return std::unique_ptr<Aes256Gcm>(new Aes256Gcm(std::move(state)));
}

Status Aes256Gcm::seal(ByteView nonce, ByteView aad, ByteView plaintext, Bytes& out) {
  return seal(nonce, aad, {}, plaintext, out);
}

Status Aes256Gcm::open(ByteView nonce, ByteView aad, ByteView ciphertextAndTag, Bytes& out) {
  return open(nonce, aad, ciphertextAndTag, std::span<uint8_t>{}, out);
}

Status Aes256Gcm::seal(ByteView nonce, ByteView aad, ByteView head, ByteView body, Bytes& out) {
  gcry_cipher_hd_t hd = state_->hd;
  const size_t keep = out.size();
  out.resize(keep + head.size() + body.size() + kTagSize);
  uint8_t* dst = out.data() + keep;
  if (!start(hd, nonce, aad) || !encrypt(hd, head, dst) || !encrypt(hd, body, dst + head.size()) ||
      gcry_cipher_gettag(hd, dst + head.size() + body.size(), kTagSize) != 0) {
    out.resize(keep);
    return fail("aes-256-gcm: seal failed");
  }
  return {};
}

Status Aes256Gcm::open(ByteView nonce, ByteView aad, ByteView ciphertextAndTag,
                       std::span<uint8_t> head, Bytes& out) {
  if (ciphertextAndTag.size() < kTagSize + head.size()) return fail("aes-256-gcm: too short");
  const size_t keep = out.size();
  out.resize(keep + ciphertextAndTag.size() - kTagSize - head.size());
  auto st = open(nonce, aad, ciphertextAndTag, head, std::span<uint8_t>(out).subspan(keep));
  if (!st) out.resize(keep);
  return st;
}

Status Aes256Gcm::open(ByteView nonce, ByteView aad, ByteView ciphertextAndTag,
                       std::span<uint8_t> head, std::span<uint8_t> body) {
  if (ciphertextAndTag.size() < kTagSize + head.size()) return fail("aes-256-gcm: too short");
  gcry_cipher_hd_t hd = state_->hd;
  const size_t bodyLen = ciphertextAndTag.size() - kTagSize - head.size();
  if (body.size() != bodyLen) return fail("aes-256-gcm: wrong plaintext size");
  ByteView headCipher = ciphertextAndTag.first(head.size());
  ByteView bodyCipher = ciphertextAndTag.subspan(head.size(), bodyLen);
  const ByteView tag = ciphertextAndTag.last(kTagSize);
  if (!start(hd, nonce, aad) || !decrypt(hd, headCipher, head.data()) ||
      !decrypt(hd, bodyCipher, body.data()) ||
      gcry_cipher_checktag(hd, tag.data(), tag.size()) != 0) {
    discard(head, body);
    return fail("aes-256-gcm: authentication failed");
  }
  return {};
}

}  // namespace pelicove::platform
