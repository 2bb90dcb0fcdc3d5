#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "other_key_protection.h"
#include "platform/data_protection.h"
#include "temp_dir.h"

namespace pelicove::platform {
namespace {

namespace fs = std::filesystem;

class DataProtectionTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path dir = tmp.path();
  fs::path keyFile = dir / "private" / "data.key";
};

TEST_F(DataProtectionTest, RoundTripsAndBlobsNeverLookPlain) {
  auto dp = userKeyDataProtection(keyFile);
  for (size_t size : {0, 1, 12, 32, 1000}) {
    Bytes plain(size, 0x41);
    auto blob = dp->protect(plain);
    ASSERT_TRUE(blob.ok()) << blob.error();
    EXPECT_NE(blob->size(), 32u) << size;
    EXPECT_FALSE(std::isprint((*blob)[0])) << size;
    EXPECT_TRUE(dp->isProtectedBlob(*blob)) << size;
    auto back = dp->unprotect(*blob);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, plain);
  }
  // Fresh nonces: the same secret never gives the same blob twice.
  auto a = dp->protect(Bytes(32, 7));
  auto b = dp->protect(Bytes(32, 7));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
}

TEST_F(DataProtectionTest, LaterObjectsOpenEarlierBlobs) {
  auto blob = userKeyDataProtection(keyFile)->protect(toBytes("receiver token"));
  ASSERT_TRUE(blob.ok());
  auto back = userKeyDataProtection(keyFile)->unprotect(*blob);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(asText(*back), "receiver token");
}

// The callers keep a blob sealed under a key that is gone (or another user's) instead of taking
// it for a secret stored in clear by an earlier version; a damaged blob is kept the same way.
TEST_F(DataProtectionTest, ABlobThatDoesNotOpenIsStillRecognised) {
  auto dp = userKeyDataProtection(keyFile);
  auto foreign = testing::otherKeyDataProtection(dir)->protect(Bytes(32, 0x5c));
  auto own = dp->protect(toBytes("a shared secret of some length"));
  ASSERT_TRUE(foreign.ok() && own.ok());
  // The last byte belongs to the seal's check value.
  Bytes damaged = *own;
  damaged.back() ^= 0x01;
  for (const Bytes& blob : {*foreign, damaged}) {
    EXPECT_TRUE(dp->isProtectedBlob(blob));
    auto out = dp->unprotect(blob);
    ASSERT_FALSE(out.ok());
    EXPECT_FALSE(out.error().empty());
  }
}

TEST_F(DataProtectionTest, UnprotectRefusesAnythingElse) {
  auto dp = userKeyDataProtection(keyFile);
  const Bytes secret = toBytes("a shared secret of some length");
  auto blob = dp->protect(secret);
  ASSERT_TRUE(blob.ok());
  struct Case {
    std::string name;
    Bytes input;
    bool plain = false;         // what earlier versions stored in clear
    bool mayStillOpen = false;  // the flip is in a field the system may ignore
  };
#ifdef _WIN32
  // The system's blobs carry fields its own unprotection need not check (Wine ignores the
  // master key's id, the description and the algorithm ids, for one); a flip there may still
  // give the sealed secret, but never any other.
  constexpr bool kSystemMayIgnoreFields = true;
#else
  constexpr bool kSystemMayIgnoreFields = false;
#endif
  std::vector<Case> cases = {
      {"plain 32-byte key", Bytes(32, 0x42), true},
      {"text", toBytes("just some text that is long enough to pass a size check"), true},
      {"empty", Bytes{}, true},
      {"magic only", Bytes(blob->begin(), blob->begin() + 8)},
      {"truncated by one", Bytes(blob->begin(), blob->end() - 1)},
      {"header and tag only", Bytes(blob->begin(), blob->begin() + 36)},
  };
  for (size_t i = 0; i < blob->size(); ++i) {
    Bytes flipped = *blob;
    flipped[i] ^= 0x20;
    cases.push_back(
        {"byte " + std::to_string(i) + " flipped", flipped, false, kSystemMayIgnoreFields});
  }
  for (const auto& c : cases) {
    if (c.plain) {
      EXPECT_FALSE(dp->isProtectedBlob(c.input)) << c.name;
    }
    auto out = dp->unprotect(c.input);
    if (out.ok() && c.mayStillOpen) {
      EXPECT_EQ(*out, secret) << c.name;
      continue;
    }
    EXPECT_FALSE(out.ok()) << c.name;
    if (!out.ok()) {
      EXPECT_FALSE(out.error().empty()) << c.name;
    }
  }
}

TEST_F(DataProtectionTest, ConcurrentFirstUseAgreesOnOneKey) {
  auto dp = userKeyDataProtection(keyFile);
  auto other = userKeyDataProtection(keyFile);
  std::vector<Bytes> blobs(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < blobs.size(); ++i) {
    threads.emplace_back([&, i] {
      auto blob = (i % 2 ? other : dp)->protect(Bytes(i + 1, static_cast<uint8_t>(i)));
      if (blob.ok()) blobs[i] = *blob;
    });
  }
  for (auto& t : threads) t.join();
  auto later = userKeyDataProtection(keyFile);
  for (size_t i = 0; i < blobs.size(); ++i) {
    auto back = later->unprotect(blobs[i]);
    ASSERT_TRUE(back.ok()) << i;
    EXPECT_EQ(*back, Bytes(i + 1, static_cast<uint8_t>(i)));
  }
#ifndef _WIN32
  // Only the key itself is left, no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(keyFile.parent_path()), {}), 1);
#endif
}

// Windows keeps the key with the user's profile; elsewhere it is a file of the receiver's own.
#ifndef _WIN32
unsigned modeOf(const fs::path& p) {
  EXPECT_TRUE(fs::exists(p)) << p;
  return testing::modeOf(p);
}

TEST_F(DataProtectionTest, KeyFileIsPrivate) {
  ASSERT_TRUE(userKeyDataProtection(keyFile)->protect(toBytes("receiver token")).ok());
  EXPECT_EQ(modeOf(keyFile), 0600u);
  EXPECT_EQ(modeOf(keyFile.parent_path()), 0700u);
  EXPECT_EQ(fs::file_size(keyFile), 32u);
}

TEST_F(DataProtectionTest, WrongSizedKeyFileIsAnErrorAndKept) {
  fs::create_directories(keyFile.parent_path());
  for (size_t size : {0, 31, 33}) {
    std::ofstream(keyFile, std::ios::binary | std::ios::trunc) << std::string(size, 'k');
    auto dp = userKeyDataProtection(keyFile);
    EXPECT_FALSE(dp->protect(toBytes("x")).ok()) << size;
    EXPECT_FALSE(dp->unprotect(Bytes(64, 0)).ok()) << size;
    EXPECT_EQ(fs::file_size(keyFile), size);
  }
}
#endif

}  // namespace
}  // namespace pelicove::platform
