#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/data_protection.h"
#include "temp_dir.h"

namespace pelicove::platform {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& p) {
  EXPECT_TRUE(fs::exists(p)) << p;
  return testing::modeOf(p);
}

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

TEST_F(DataProtectionTest, KeyFileIsPrivateAndSharedByLaterObjects) {
  auto first = userKeyDataProtection(keyFile);
  auto blob = first->protect(toBytes("receiver token"));
  ASSERT_TRUE(blob.ok());
  EXPECT_EQ(modeOf(keyFile), 0600u);
  EXPECT_EQ(modeOf(keyFile.parent_path()), 0700u);
  EXPECT_EQ(fs::file_size(keyFile), 32u);

  auto second = userKeyDataProtection(keyFile);
  auto back = second->unprotect(*blob);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(asText(*back), "receiver token");

  // Another key file means another key.
  auto stranger = userKeyDataProtection(dir / "other.key");
  EXPECT_FALSE(stranger->unprotect(*blob).ok());
}

TEST_F(DataProtectionTest, UnprotectRefusesAnythingElse) {
  auto dp = userKeyDataProtection(keyFile);
  auto blob = dp->protect(toBytes("a shared secret of some length"));
  ASSERT_TRUE(blob.ok());
  struct Case {
    std::string name;
    Bytes input;
  };
  std::vector<Case> cases = {
      {"plain 32-byte key", Bytes(32, 0x42)},
      {"text", toBytes("just some text that is long enough to pass a size check")},
      {"empty", Bytes{}},
      {"magic only", Bytes(blob->begin(), blob->begin() + 8)},
      {"truncated by one", Bytes(blob->begin(), blob->end() - 1)},
      {"header and tag only", Bytes(blob->begin(), blob->begin() + 36)},
  };
  for (size_t i = 0; i < blob->size(); ++i) {
    Bytes flipped = *blob;
    flipped[i] ^= 0x20;
    cases.push_back({"byte " + std::to_string(i) + " flipped", flipped});
  }
  for (const auto& c : cases) {
    auto out = dp->unprotect(c.input);
    EXPECT_FALSE(out.ok()) << c.name;
    if (!out.ok()) {
      EXPECT_FALSE(out.error().empty()) << c.name;
    }
  }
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
  // Only the key itself is left, no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(keyFile.parent_path()), {}), 1);
}

}  // namespace
}  // namespace pelicove::platform
