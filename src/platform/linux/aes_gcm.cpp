// AES-256-GCM over one OpenSSL cipher context per object: the key schedule is set up once and
// every call only sets the nonce, since this runs for every record of a stream.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "platform/crypto.h"

namespace pelicove::platform {

// Owns the context. EVP_CIPHER_CTX_free accepts null, so create can drop a State whose allocation
// failed.
struct Aes256Gcm::State {
  EVP_CIPHER_CTX* ctx = nullptr;
  ~State() { EVP_CIPHER_CTX_free(ctx); }
};

namespace {

constexpr int kEncrypt = 1;
constexpr int kDecrypt = 0;
// EVP takes int lengths; larger inputs go through in pieces.
constexpr size_t kMaxPiece = size_t{1} << 30;

// Begins one message. Passing null for cipher and key keeps the key schedule that create set up,
// so only nonce and direction change. Since every call rewrites this shared context, one object
// cannot serve two threads at once.
bool start(EVP_CIPHER_CTX* ctx, ByteView nonce, ByteView aad, int direction) {
  if (nonce.size() != Aes256Gcm::kNonceSize) return false;
  if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, nonce.data(), direction, nullptr) != 1)
    return false;
  while (!aad.empty()) {
    size_t n = std::min(aad.size(), kMaxPiece);
    int outLen = 0;
    // A null output pointer is how EVP is told that the input is additional data: authenticated,
    // but not encrypted.
    if (EVP_CipherUpdate(ctx, nullptr, &outLen, aad.data(), static_cast<int>(n)) != 1) return false;
    aad = aad.subspan(n);
  }
  return true;
}

// GCM is a stream mode: every input byte yields exactly one output byte at once.
bool update(EVP_CIPHER_CTX* ctx, ByteView in, uint8_t* out) {
  while (!in.empty()) {
    size_t n = std::min(in.size(), kMaxPiece);
    int outLen = 0;
    if (EVP_CipherUpdate(ctx, out, &outLen, in.data(), static_cast<int>(n)) != 1 ||
        static_cast<size_t>(outLen) != n)
      return false;
    in = in.subspan(n);
    out += n;
  }
  return true;
}

// Wipes plaintext that was written out before its tag had been checked.
void discard(std::span<uint8_t> head, std::span<uint8_t> body) {
  if (!head.empty()) OPENSSL_cleanse(head.data(), head.size());
  if (!body.empty()) OPENSSL_cleanse(body.data(), body.size());
}

}  // namespace

Aes256Gcm::Aes256Gcm(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because deleting State through unique_ptr needs the complete type.
Aes256Gcm::~Aes256Gcm() = default;

Result<std::unique_ptr<Aes256Gcm>> Aes256Gcm::create(ByteView key) {
  if (key.size() != 32) return fail("aes-256-gcm: key must be 32 bytes");
  auto state = std::make_unique<State>();
  state->ctx = EVP_CIPHER_CTX_new();
  if (!state->ctx) return fail("aes-256-gcm: out of memory");
  // Sets cipher and key without a nonce. The direction given here is provisional, as start sets it
  // again for each message.
  if (EVP_CipherInit_ex2(state->ctx, EVP_aes_256_gcm(), key.data(), nullptr, kEncrypt, nullptr) !=
      1)
    return fail("aes-256-gcm: cannot set key");
  return std::unique_ptr<Aes256Gcm>(new Aes256Gcm(std::move(state)));
}

Status Aes256Gcm::seal(ByteView nonce, ByteView aad, ByteView plaintext, Bytes& out) {
  return seal(nonce, aad, {}, plaintext, out);
}

Status Aes256Gcm::open(ByteView nonce, ByteView aad, ByteView ciphertextAndTag, Bytes& out) {
  return open(nonce, aad, ciphertextAndTag, std::span<uint8_t>{}, out);
}

// Appends the encrypted head, the encrypted body and the tag to out as one message. No input may
// point into out, because the resize can move its storage.
Status Aes256Gcm::seal(ByteView nonce, ByteView aad, ByteView head, ByteView body, Bytes& out) {
  EVP_CIPHER_CTX* ctx = state_->ctx;
  const size_t keep = out.size();
  out.resize(keep + head.size() + body.size() + kTagSize);
  // With 20 bytes already in out, a head of 5 and a body of 100, the ciphertext starts at offset
  // 20 and the tag at 125.
  uint8_t* dst = out.data() + keep;
  int finalLen = 0;
  if (!start(ctx, nonce, aad, kEncrypt) || !update(ctx, head, dst) ||
      !update(ctx, body, dst + head.size()) ||
      EVP_CipherFinal_ex(ctx, dst + head.size() + body.size(), &finalLen) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          dst + head.size() + body.size()) != 1) {
    // Cuts off the partial output, so the caller finds out as long as it was before.
    out.resize(keep);
    return fail("aes-256-gcm: seal failed");
  }
  return {};
}

Status Aes256Gcm::open(ByteView nonce, ByteView aad, ByteView ciphertextAndTag,
                       std::span<uint8_t> head, Bytes& out) {
  // Must come before the subtraction below, which is unsigned and would wrap to a huge size on
  // short input.
  if (ciphertextAndTag.size() < kTagSize + head.size()) return fail("aes-256-gcm: too short");
  const size_t keep = out.size();
  out.resize(keep + ciphertextAndTag.size() - kTagSize - head.size());
  auto st = open(nonce, aad, ciphertextAndTag, head, std::span<uint8_t>(out).subspan(keep));
  // The bytes added for the body are removed again on failure; earlier content of out stays.
  if (!st) out.resize(keep);
  return st;
}

Status Aes256Gcm::open(ByteView nonce, ByteView aad, ByteView ciphertextAndTag,
                       std::span<uint8_t> head, std::span<uint8_t> body) {
  if (ciphertextAndTag.size() < kTagSize + head.size()) return fail("aes-256-gcm: too short");
  EVP_CIPHER_CTX* ctx = state_->ctx;
  const size_t bodyLen = ciphertextAndTag.size() - kTagSize - head.size();
  // The body buffer must fit exactly: 121 bytes of input with a 5-byte head leave 116 less
  // kTagSize.
  if (body.size() != bodyLen) return fail("aes-256-gcm: wrong plaintext size");
  ByteView headCipher = ciphertextAndTag.first(head.size());
  ByteView bodyCipher = ciphertextAndTag.subspan(head.size(), bodyLen);
  // Copied because the control call takes a non-const pointer, while the input is read-only.
  std::array<uint8_t, kTagSize> tag{};
  std::copy_n(ciphertextAndTag.end() - kTagSize, kTagSize, tag.begin());
  int finalLen = 0;
  // The expected tag has to be set before the final call, which compares it. Until that succeeds,
  // head and body hold unverified plaintext, hence the wipe on failure.
  if (!start(ctx, nonce, aad, kDecrypt) || !update(ctx, headCipher, head.data()) ||
      !update(ctx, bodyCipher, body.data()) ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
      EVP_CipherFinal_ex(ctx, body.data() + body.size(), &finalLen) != 1) {
    discard(head, body);
    return fail("aes-256-gcm: authentication failed");
  }
  return {};
}

}  // namespace pelicove::platform
