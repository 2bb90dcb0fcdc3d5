/*
 * Checks the X25519, HKDF, SHA-256, HMAC and AES-256-GCM wrappers against published vectors, and
 * then at their edges: bad sizes, low-order keys, altered records, longest outputs. Expected
 * values are written as hex text, turned into bytes by unhex, and compared with results that toVec
 * brings to the same type. The GCM tests share one constant vector from a fixture, and each makes
 * its own cipher from it, so no state passes from one test to another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto.h"
#include "wire/records.h"

namespace pelicove::platform {
namespace {

// Reads two digits at a time, so "0b0c" gives the bytes 0x0b and 0x0c. A leftover odd digit is
// dropped without an error, which makes a mistyped vector come out shorter. Testing i + 1 < size()
// rather than i < size() - 1 keeps empty input from wrapping around to a huge unsigned bound.
Bytes unhex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Copies the key into Bytes so that EXPECT_EQ has the same type on both sides and prints the bytes
// when they differ.
Bytes toVec(const Key32& k) {
  return Bytes(k.begin(), k.end());
}

// RFC 7748, section 6.1.
constexpr std::string_view kAlicePriv =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr std::string_view kAlicePub =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr std::string_view kBobPriv =
    "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
constexpr std::string_view kBobPub =
    "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr std::string_view kShared =
    "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

TEST(X25519, MatchesRfc7748Vectors) {
  auto alice = x25519FromScalar(unhex(kAlicePriv));
  auto bob = x25519FromScalar(unhex(kBobPriv));
  ASSERT_TRUE(alice.ok() && bob.ok());
  EXPECT_EQ(toVec(alice->publicKey), unhex(kAlicePub));
  EXPECT_EQ(toVec(bob->publicKey), unhex(kBobPub));
  // The scalar must come back exactly as given, not clamped: this one starts with 0x77, which
  // clamping would turn into 0x70.
  EXPECT_EQ(toVec(alice->scalar), unhex(kAlicePriv));

  // Each side combines its own scalar with the other's public key, and both must reach the same
  // secret.
  auto ab = x25519Agree(*alice, unhex(kBobPub));
  auto ba = x25519Agree(*bob, unhex(kAlicePub));
  ASSERT_TRUE(ab.ok() && ba.ok());
  EXPECT_EQ(toVec(*ab), unhex(kShared));
  EXPECT_EQ(toVec(*ba), unhex(kShared));
}

// RFC 7748, section 5.2: the second input has the top bit of its u-coordinate set, which the
// function ignores, and neither scalar is clamped yet.
TEST(X25519, MatchesRfc7748ScalarMultiplications) {
  struct Case {
    std::string_view scalar, u, out;
  } cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    auto key = x25519FromScalar(unhex(c.scalar));
    ASSERT_TRUE(key.ok()) << c.scalar;
    // In the second case u ends in 0x93, which counts as 0x13 once the top bit is masked. The
    // scalar's first byte 0x4b acts as 0x48 and its last, 0x0d, as 0x4d, because clamping clears
    // the low three bits and the top bit and sets the one below it.
    auto out = x25519Agree(*key, unhex(c.u));
    ASSERT_TRUE(out.ok()) << c.scalar;
    EXPECT_EQ(toVec(*out), unhex(c.out)) << c.scalar;
  }
}

// No fixed vector can cover random keys, so this checks how they relate: two keys differ, a stored
// scalar alone is enough to rebuild its public key, and both directions agree.
TEST(X25519, GeneratedKeysAgreeAndReload) {
  auto a = x25519Generate();
  auto b = x25519Generate();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->scalar, b->scalar);
  auto reloaded = x25519FromScalar(a->scalar);
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ(reloaded->publicKey, a->publicKey);
  auto ab = x25519Agree(*a, b->publicKey);
  auto ba = x25519Agree(*b, a->publicKey);
  ASSERT_TRUE(ab.ok() && ba.ok());
  EXPECT_EQ(*ab, *ba);
}

TEST(X25519, RefusesBadPeerKeys) {
  auto alice = x25519FromScalar(unhex(kAlicePriv));
  ASSERT_TRUE(alice.ok());
  // Coordinates are little-endian, so u = 1 has its 1 in the first byte.
  Bytes one(32, 0);
  one[0] = 1;
  // A clamped scalar is a multiple of 8, which takes the low-order points u = 0 and u = 1 to an
  // all-zero result whatever the private key is. Such a secret would be known to everyone, so
  // agreement must fail instead of returning it. The other cases are wrong lengths on either side
  // of 32, and nothing at all.
  struct Case {
    const char* name;
    Bytes peer;
  } cases[] = {
      {"all zero (low order)", Bytes(32, 0)},
      {"u = 1 (low order)", one},
      {"31 bytes", Bytes(31, 9)},
      {"33 bytes", Bytes(33, 9)},
      {"empty", Bytes{}},
  };
  for (const auto& c : cases) EXPECT_FALSE(x25519Agree(*alice, c.peer).ok()) << c.name;
  EXPECT_FALSE(x25519FromScalar(Bytes(31, 1)).ok());
}

// RFC 5869, appendix A: the basic case, long inputs over three blocks of output, and an empty
// salt and info.
TEST(Hkdf, MatchesRfc5869Vectors) {
  struct Case {
    const char* name;
    Bytes ikm, salt, info;
    std::string_view okm;
  } cases[] = {
      {"basic", Bytes(22, 0x0b), unhex("000102030405060708090a0b0c"), unhex("f0f1f2f3f4f5f6f7f8f9"),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"long inputs",
       unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
             "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
             "404142434445464748494a4b4c4d4e4f"),
       unhex("606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
             "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
             "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"),
       unhex("b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf"
             "d0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeef"
             "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"),
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
       "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
       "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"empty salt and info", Bytes(22, 0x0b), Bytes{}, Bytes{},
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    // The vector's own length sets how much output is asked for: 42, 82 and 42 bytes. The 82 bytes
    // need three SHA-256 blocks, 32 + 32 + 18.
    const Bytes okm = unhex(c.okm);
    auto out = hkdfSha256(c.ikm, c.salt, c.info, okm.size());
    ASSERT_TRUE(out.ok()) << c.name;
    EXPECT_EQ(*out, okm) << c.name;
    // HKDF does not mix the requested length into its output, so a shorter request gives a prefix
    // of a longer one, and hkdf32 must equal the first 32 bytes of the vector.
    EXPECT_EQ(hkdf32(c.ikm, c.salt, c.info), Bytes(okm.begin(), okm.begin() + 32)) << c.name;
  }
  const Bytes ikm(22, 0x0b);
  // HKDF numbers its blocks with a single byte starting at 1, so 255 blocks of 32 bytes, 8160 in
  // all, is the most it can give. That length must work and 8161 must fail; a request for zero
  // bytes is refused too.
  EXPECT_FALSE(hkdfSha256(ikm, {}, {}, 0).ok());
  EXPECT_TRUE(hkdfSha256(ikm, {}, {}, 255 * 32).ok());
  EXPECT_FALSE(hkdfSha256(ikm, {}, {}, 255 * 32 + 1).ok());
}

TEST(Sha256, MatchesKnownDigests) {
  struct Case {
    std::string input;
    std::string_view digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  // One object serves every case in turn, so state left over from one input would spoil the next
  // digest. The empty input makes no update() call at all, and the 56-byte one goes in as eight
  // pieces of 7; its padding no longer fits the first 64-byte block and spills into a second.
  Sha256 incremental;
  for (const auto& c : cases) {
    EXPECT_EQ(toVec(sha256(asBytes(c.input))), unhex(c.digest)) << c.input;
    // In uneven pieces, and finish() leaves the object ready for the next input.
    for (size_t i = 0; i < c.input.size(); i += 7)
      incremental.update(asBytes(std::string_view(c.input).substr(i, 7)));
    EXPECT_EQ(toVec(incremental.finish()), unhex(c.digest)) << c.input;
  }
}

TEST(HmacSha256, MatchesRfc4231) {
  struct Case {
    Bytes key;
    std::string data;
    std::string_view mac;
  } cases[] = {
      {Bytes(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {toBytes("Jefe"), "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the hash's block is hashed first.
      {Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(toVec(hmacSha256(c.key, asBytes(c.data))), unhex(c.mac));
}

// "ab" is a prefix of "abc", and "" of "a": comparing only the shorter length would call both
// pairs equal.
TEST(ConstantTimeEqual, ComparesContentAndLength) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", true},       {"abc", "abc", true}, {"abc", "abd", false},
      {"abc", "ab", false}, {"", "a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(constantTimeEqual(asBytes(c.a), asBytes(c.b)), c.equal) << c.a << "/" << c.b;
}

// Test case 16 of the original GCM paper: AES-256 with associated data.
class Aes256GcmVector : public ::testing::Test {
 protected:
  const Bytes key = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const Bytes nonce = unhex("cafebabefacedbaddecaf888");
  // 60 bytes, so the last AES block holds only 12 and the handling of a partial block is covered.
  const Bytes plain = unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
  const Bytes aad = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  // The 60 bytes of ciphertext followed by the 16-byte tag, 76 in all, which is the layout seal()
  // writes and open() expects.
  const Bytes sealed = unhex(
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
      "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
      "76fc6ece0f4e1768cddf8853bb2d551b");

  // Uses EXPECT because gtest's ASSERT macros return without a value and cannot stand in a
  // function that returns one. A failed create is reported here and yields null.
  std::unique_ptr<Aes256Gcm> cipher() {
    auto c = Aes256Gcm::create(key);
    EXPECT_TRUE(c.ok());
    return c.ok() ? std::move(*c) : nullptr;
  }
};

TEST_F(Aes256GcmVector, SealsAndOpensKnownVector) {
  auto gcm = cipher();
  Bytes out = {0xaa};  // output is appended
  ASSERT_TRUE(gcm->seal(nonce, aad, plain, out).ok());
  EXPECT_EQ(Bytes(out.begin() + 1, out.end()), sealed);

  Bytes opened;
  ASSERT_TRUE(gcm->open(nonce, aad, sealed, opened).ok());
  EXPECT_EQ(opened, plain);
}

TEST_F(Aes256GcmVector, SplitFormsMatchWholeForms) {
  auto gcm = cipher();
  // The split must not show in the sealed bytes. The lengths give an empty head, one byte, one
  // byte past the first 16-byte block, and the whole plaintext with an empty body.
  for (size_t headLen : {size_t{0}, size_t{1}, size_t{17}, plain.size()}) {
    ByteView head(plain.data(), headLen);
    ByteView body(plain.data() + headLen, plain.size() - headLen);
    Bytes out;
    ASSERT_TRUE(gcm->seal(nonce, aad, head, body, out).ok());
    EXPECT_EQ(out, sealed) << headLen;

    // The head's size tells open() where to split: it fills these headLen bytes and puts the rest
    // in bodyOut, which starts empty.
    Bytes headOut(headLen);
    Bytes bodyOut;
    ASSERT_TRUE(gcm->open(nonce, aad, sealed, headOut, bodyOut).ok());
    EXPECT_EQ(headOut, Bytes(head.begin(), head.end()));
    EXPECT_EQ(bodyOut, Bytes(body.begin(), body.end()));
  }
  // 76 bytes of head are more than the 60 of plaintext the record holds, so open() must refuse.
  Bytes tooLongHead(sealed.size());
  Bytes out;
  EXPECT_FALSE(gcm->open(nonce, aad, sealed, tooLongHead, out).ok());
}

TEST_F(Aes256GcmVector, OpensInPlaceAndWipesARefusedRecord) {
  auto gcm = cipher();
  // Split points inside the first block, at its end and past it.
  for (size_t headLen : {size_t{0}, size_t{1}, size_t{16}, size_t{17}}) {
    Bytes record = sealed;
    // Covers the first 60 bytes of the record, so the plaintext lands on top of its own ciphertext
    // and the tag behind it lies outside. With headLen 17 the head is bytes 0 to 16 and the body
    // 17 to 59.
    std::span<uint8_t> clear(record.data(), plain.size());
    ASSERT_TRUE(gcm->open(nonce, aad, record, clear.first(headLen), clear.subspan(headLen)).ok())
        << headLen;
    EXPECT_EQ(Bytes(clear.begin(), clear.end()), plain) << headLen;

    Bytes forged = sealed;
    // Changes the last byte of the tag only, so the ciphertext would still decrypt to the right
    // text and the tag check alone has to refuse it.
    forged.back() ^= 1;
    std::span<uint8_t> forgedClear(forged.data(), plain.size());
    EXPECT_FALSE(
        gcm->open(nonce, aad, forged, forgedClear.first(headLen), forgedClear.subspan(headLen))
            .ok())
        << headLen;
    // All 60 bytes must be zero after the refusal, head and body alike, so a caller that misses
    // the error finds no unauthenticated plaintext in the buffer.
    EXPECT_EQ(Bytes(forgedClear.begin(), forgedClear.end()), Bytes(plain.size(), 0)) << headLen;
  }
}

TEST_F(Aes256GcmVector, RefusesAnyFlippedByteAndKeepsWorking) {
  auto gcm = cipher();
  auto opens = [&](const Bytes& n, const Bytes& a, const Bytes& s) {
    Bytes out = {1, 2, 3};
    bool ok = gcm->open(n, a, s, out).ok();
    // A failed open leaves what was in out before and nothing of the plaintext.
    if (!ok) {
      EXPECT_EQ(out, (Bytes{1, 2, 3}));
    }
    return ok;
  };
  // Runs over all 76 bytes, so from index 60 on the flipped byte belongs to the tag. A fresh copy
  // each time keeps the change to a single byte.
  for (size_t i = 0; i < sealed.size(); ++i) {
    Bytes s = sealed;
    s[i] ^= 0x01;
    EXPECT_FALSE(opens(nonce, aad, s)) << "ciphertext byte " << i;
  }
  // The associated data is not encrypted but is covered by the tag, so changing it must fail the
  // record as well.
  for (size_t i = 0; i < aad.size(); ++i) {
    Bytes a = aad;
    a[i] ^= 0x80;
    EXPECT_FALSE(opens(nonce, a, sealed)) << "aad byte " << i;
  }
  for (size_t i = 0; i < nonce.size(); ++i) {
    Bytes n = nonce;
    n[i] ^= 0x10;
    EXPECT_FALSE(opens(n, aad, sealed)) << "nonce byte " << i;
  }
  EXPECT_FALSE(opens(nonce, aad, Bytes(sealed.begin(), sealed.end() - 1)));
  // Shorter than the 16-byte tag, so there is no complete tag to check.
  EXPECT_FALSE(opens(nonce, aad, Bytes(15, 0)));
  EXPECT_FALSE(opens(Bytes(11, 0), aad, sealed));
  // The same object still seals and opens after all those failures.
  EXPECT_TRUE(opens(nonce, aad, sealed));
  Bytes out;
  // GCM is deterministic, so the same key, nonce and input must give the vector again. Only a test
  // may repeat a nonce like this: sealing different data under one key and nonce breaks GCM's
  // protection.
  ASSERT_TRUE(gcm->seal(nonce, aad, plain, out).ok());
  EXPECT_EQ(out, sealed);
}

TEST(Aes256Gcm, RefusesWrongKeySize) {
  // 16 bytes would be a valid AES-128 key, but this class takes 32 only and must not quietly fall
  // back to the smaller cipher.
  EXPECT_FALSE(Aes256Gcm::create(Bytes(16, 1)).ok());
  EXPECT_FALSE(Aes256Gcm::create(Bytes(33, 1)).ok());
}

}  // namespace
}  // namespace pelicove::platform
