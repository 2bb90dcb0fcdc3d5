// Cryptographic primitives of the platform (OpenSSL 3 on Linux, libgcrypt on Windows). No
// hand-written crypto here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "platform/random.h"

namespace pelicove::platform {

using Key32 = std::array<uint8_t, 32>;

// X25519: the private scalar and its public key.
struct X25519PrivateKey {
  Key32 scalar{};
  Key32 publicKey{};
};
Result<X25519PrivateKey> x25519Generate();
Result<X25519PrivateKey> x25519FromScalar(ByteView scalar);
// Fails when peerPublic is not 32 bytes or the shared secret is all zero (low-order input).
Result<Key32> x25519Agree(const X25519PrivateKey& priv, ByteView peerPublic);

// RFC 5869 with SHA-256.
Result<Bytes> hkdfSha256(ByteView ikm, ByteView salt, ByteView info, size_t length);
Key32 hmacSha256(ByteView key, ByteView data);
Key32 sha256(ByteView data);
// Compares in time that does not depend on the contents.
bool constantTimeEqual(ByteView a, ByteView b);
// Overwrites a secret in a way the compiler cannot leave out.
void secureZero(std::span<uint8_t> data);

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(ByteView data);
  // Returns the digest and starts over, so the object can hash the next input.
  Key32 finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// AES-256-GCM with a 12-byte nonce and a 16-byte tag. One object per direction of a stream;
// not shared between threads.
class Aes256Gcm {
 public:
  static constexpr size_t kNonceSize = 12;
  static constexpr size_t kTagSize = 16;
  static Result<std::unique_ptr<Aes256Gcm>> create(ByteView key);
  ~Aes256Gcm();
  Aes256Gcm(const Aes256Gcm&) = delete;
  Aes256Gcm& operator=(const Aes256Gcm&) = delete;

  // Appends ciphertext and tag to out. No input may point into out, which may move as it grows.
  Status seal(ByteView nonce, ByteView aad, ByteView plaintext, Bytes& out);
  // Appends the plaintext to out; fails when the tag does not verify.
  Status open(ByteView nonce, ByteView aad, ByteView ciphertextAndTag, Bytes& out);

  // Forms for a plaintext in two pieces (a header byte and a large body), which spare the
  // caller a copy of the body. seal works as if head and body were one plaintext; open puts the
  // first head.size() plaintext bytes into head and appends the rest to out. Nothing of the
  // plaintext is left in head or out when the tag does not verify.
  Status seal(ByteView nonce, ByteView aad, ByteView head, ByteView body, Bytes& out);
  Status open(ByteView nonce, ByteView aad, ByteView ciphertextAndTag, std::span<uint8_t> head,
              Bytes& out);
  // The same into body, which must be exactly as long as the rest of the plaintext: a caller
  // that keeps its buffer from call to call neither clears nor allocates memory per call. head
  // and body may be the very bytes of the ciphertext they come from (opening in place), but must
  // not overlap it otherwise.
  Status open(ByteView nonce, ByteView aad, ByteView ciphertextAndTag, std::span<uint8_t> head,
              std::span<uint8_t> body);

 private:
  struct State;
  explicit Aes256Gcm(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pelicove::platform
