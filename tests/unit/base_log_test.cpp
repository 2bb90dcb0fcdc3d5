/*
 * Checks the log that the whole process shares: where lines go, how they look, when the file is
 * rotated, and that threads do not tear lines. Tests run setupLogging, write lines, then call
 * resetLogging before they read the file. Without a usable file, lines go to standard error. The
 * helpers at the top strip the time stamp, so that tests compare messages without knowing the
 * clock.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "os_files.h"
#include "temp_dir.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The message of a line shaped "2024/01/31 23:59:59.123456 message", else nothing.
std::optional<std::string> messageOf(const std::string& line) {
  // In the shape a "d" stands for any digit and other characters for themselves. It is 27
  // characters long, and whatever follows them is the message.
  const std::string_view shape = "dddd/dd/dd dd:dd:dd.dddddd ";
  if (line.size() < shape.size()) return std::nullopt;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return std::nullopt;
  }
  return line.substr(shape.size());
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Reading by line drops the line feeds, and a final one adds no empty line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LogTest : public ::testing::Test {
 protected:
  // Runs even when an assertion ended the test early, and before tmp_ is destroyed, so logging no
  // longer points into the temporary folder by then.
  void TearDown() override { resetLogging(); }

  // The paths below are built from the members before them, so this order must stay. Neither
  // "Data" nor "Logs" exists at first.
  TempDir tmp_;
  fs::path logDir_ = tmp_.path() / "Data" / "Logs";
  fs::path logFile_ = logDir_ / "pelicove.log";
};

TEST_F(LogTest, WritesTimestampedLinesToAPrivateFile) {
  setupLogging(logDir_);
  logLine("listener start port=45873");
  logf("stream end session=%s err=%s n=%d", "abc", "EOF", 3);
  resetLogging();

  if (testing::kModesKept) {
    EXPECT_EQ(modeOf(logDir_), 0700u);
    EXPECT_EQ(modeOf(logFile_), 0600u);
  }
  std::string text = readFile(logFile_);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  auto lines = linesOf(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(messageOf(lines[0]), "listener start port=45873") << lines[0];
  EXPECT_EQ(messageOf(lines[1]), "stream end session=abc err=EOF n=3") << lines[1];
}

TEST_F(LogTest, RotatesOnlyFilesLargerThanTheLimit) {
  struct Case {
    uintmax_t size;
    LogRotation rotation;
    bool rotated;
  };
  // A start refused beside a running receiver leaves the rotation to that receiver.
  for (auto c : {Case{kLogRotateBytes, LogRotation::Rotate, false},
                 Case{kLogRotateBytes + 1, LogRotation::Rotate, true},
                 Case{kLogRotateBytes + 1, LogRotation::AppendOnly, false}}) {
    SCOPED_TRACE(c.size);
    // Each case starts from a fresh folder, so no rotated file of the case before can stand in for
    // its own.
    fs::remove_all(logDir_);
    fs::create_directories(logDir_);
    writeFile(logFile_, std::string(c.size, 'x'));
    writeFile(logDir_ / "pelicove.log.1", "older log");

    setupLogging(logDir_, c.rotation);
    logLine("after start");
    resetLogging();

    if (c.rotated) {
      // The old log has taken the place of "older log", and the new file holds only the line
      // written after the start.
      EXPECT_EQ(fs::file_size(logDir_ / "pelicove.log.1"), c.size);
      auto lines = linesOf(readFile(logFile_));
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(messageOf(lines[0]), "after start") << lines[0];
    } else {
      EXPECT_EQ(readFile(logDir_ / "pelicove.log.1"), "older log");
      // Without rotation the line is appended, so the file must have grown.
      EXPECT_GT(fs::file_size(logFile_), c.size);
    }
  }
}

// While running, the log is rotated as at start once it has grown beyond the limit: the log and
// its predecessor hold the newest lines without a gap, neither beyond the limit by more than a
// line.
TEST_F(LogTest, RotatesWhileRunningOnceBeyondTheLimit) {
  constexpr uintmax_t kLimit = 1000;
  fs::create_directories(logDir_);
  writeFile(logDir_ / "pelicove.log.1", "older log\n");
  setupLogging(logDir_, LogRotation::Rotate, kLimit);
  const std::string payload(60, 'p');
  constexpr int kLines = 100;  // about ten times the limit
  for (int i = 0; i < kLines; ++i) logf("line=%03d %s", i, payload.c_str());
  resetLogging();

  // Time stamp 27, "line=000 " 9, payload 60 and the line feed 1 make 97 bytes. Ten lines are 970
  // bytes and eleven are 1067, so the bounds below allow the rotated file exactly eleven whole
  // lines.
  const uintmax_t lineSize = 27 + 9 + payload.size() + 1;
  const auto previousSize = fs::file_size(logDir_ / "pelicove.log.1");
  EXPECT_GT(previousSize, kLimit);
  EXPECT_LE(previousSize, kLimit + lineSize);
  EXPECT_LE(fs::file_size(logFile_), kLimit + lineSize);
  // The rotated file holds the older lines, so it goes first.
  auto lines = linesOf(readFile(logDir_ / "pelicove.log.1"));
  for (const auto& line : linesOf(readFile(logFile_))) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  // Counts back from the newest line: if 12 of the 100 lines are left, they must be 88 to 99
  // without a gap.
  const int first = kLines - static_cast<int>(lines.size());
  EXPECT_GT(first, 0) << "the oldest lines are gone";
  for (size_t i = 0; i < lines.size(); ++i) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "line=%03d ", first + static_cast<int>(i));
    EXPECT_EQ(messageOf(lines[i]), expected + payload) << lines[i];
  }
}

TEST_F(LogTest, FallsBackToStandardErrorWhenTheFolderCannotBeMade) {
  // A regular file stands where a parent folder is needed, so making "Logs" fails on any platform
  // and for any user.
  writeFile(tmp_.path() / "plain", "not a folder");
  ::testing::internal::CaptureStderr();
  setupLogging(tmp_.path() / "plain" / "Logs");
  logLine("to stderr");
  std::string err = ::testing::internal::GetCapturedStderr();
  auto lines = linesOf(err);
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_EQ(messageOf(lines[0]), "to stderr") << lines[0];
}

TEST_F(LogTest, ResetReturnsToStandardError) {
  setupLogging(logDir_);
  resetLogging();
  ::testing::internal::CaptureStderr();
  logLine("after reset");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("after reset"), std::string::npos);
  // The line written after the reset must not reach the earlier file as well.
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

  // All 1200 lines must be there, so a lost line fails as surely as a torn one.
  auto lines = linesOf(readFile(logFile_));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  const std::string tail = " " + payload;
  for (const auto& line : lines) {
    auto message = messageOf(line);
    ASSERT_TRUE(message.has_value()) << line;
    ASSERT_EQ(message->rfind("thread=", 0), 0u) << line;
    // The part before the tail is at most 14 characters here, as in "thread=3 i=299". Two lines
    // run together would still end in the tail but be far too long.
    ASSERT_TRUE(message->ends_with(tail) && message->size() < tail.size() + 20) << line;
  }
}

}  // namespace
}  // namespace pelicove
