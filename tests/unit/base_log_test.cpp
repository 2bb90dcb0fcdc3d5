#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base_temp_dir.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;

const std::regex kLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} (.*))");

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { resetLogging(); }

  TempDir tmp_;
  fs::path logDir_ = tmp_.path() / "Data" / "Logs";
  fs::path logFile_ = logDir_ / "pelicove.log";
};

TEST_F(LogTest, WritesTimestampedLinesToAPrivateFile) {
  setupLogging(logDir_);
  logLine("listener start port=45873");
  logf("stream end session=%s err=%s n=%d", "abc", "EOF", 3);
  resetLogging();

  EXPECT_EQ(modeOf(logDir_), 0700u);
  EXPECT_EQ(modeOf(logFile_), 0600u);
  std::string text = readFile(logFile_);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  auto lines = linesOf(text);
  ASSERT_EQ(lines.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kLine)) << lines[0];
  EXPECT_EQ(m[1], "listener start port=45873");
  ASSERT_TRUE(std::regex_match(lines[1], m, kLine)) << lines[1];
  EXPECT_EQ(m[1], "stream end session=abc err=EOF n=3");
}

TEST_F(LogTest, RotatesOnlyFilesLargerThanTheLimit) {
  struct Case {
    uintmax_t size;
    bool rotated;
  };
  for (auto c : {Case{kLogRotateBytes, false}, Case{kLogRotateBytes + 1, true}}) {
    SCOPED_TRACE(c.size);
    fs::remove_all(logDir_);
    fs::create_directories(logDir_);
    writeFile(logFile_, std::string(c.size, 'x'));
    writeFile(logDir_ / "pelicove.log.1", "older log");

    setupLogging(logDir_);
    logLine("after start");
    resetLogging();

    if (c.rotated) {
      EXPECT_EQ(fs::file_size(logDir_ / "pelicove.log.1"), c.size);
      auto lines = linesOf(readFile(logFile_));
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(std::regex_match(lines[0], kLine));
    } else {
      EXPECT_EQ(readFile(logDir_ / "pelicove.log.1"), "older log");
      EXPECT_GT(fs::file_size(logFile_), c.size);
    }
  }
}

TEST_F(LogTest, FallsBackToStandardErrorWhenTheFolderCannotBeMade) {
  writeFile(tmp_.path() / "plain", "not a folder");
  testing::internal::CaptureStderr();
  setupLogging(tmp_.path() / "plain" / "Logs");
  logLine("to stderr");
  std::string err = testing::internal::GetCapturedStderr();
  std::smatch m;
  auto lines = linesOf(err);
  ASSERT_EQ(lines.size(), 1u) << err;
  ASSERT_TRUE(std::regex_match(lines[0], m, kLine));
  EXPECT_EQ(m[1], "to stderr");
}

TEST_F(LogTest, ResetReturnsToStandardError) {
  setupLogging(logDir_);
  resetLogging();
  testing::internal::CaptureStderr();
  logLine("after reset");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("after reset"), std::string::npos);
  EXPECT_EQ(readFile(logFile_), "");
}

TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
  setupLogging(logDir_);
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  const std::string payload(200, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) logf("thread=%d i=%d %s", t, i, payload.c_str());
    });
  }
  for (auto& th : threads) th.join();
  resetLogging();

  auto lines = linesOf(readFile(logFile_));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  const std::regex whole(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} thread=\d i=\d+ p{200})");
  for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

}  // namespace
}  // namespace pelicove
