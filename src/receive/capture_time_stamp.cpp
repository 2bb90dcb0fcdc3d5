/*
 * Reads a photo's or video's capture time and sets it on the file, logging failures instead of
 * returning them. stampCaptureTime calls capturedAt, which wraps the opened file in a FileSource
 * and hands that to the parser. An error string travels beside the optional time, so a file
 * without a date passes silently while one that could not be read is logged.
 */
#include "receive/capture_time_stamp.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "base/log.h"
#include "media/capture_time.h"
#include "platform/file_times.h"
#include "platform/local_time.h"
#include "platform/random_access_file.h"
#include "transfer/os_error.h"

namespace pelicove {
namespace {

using SystemTime = std::chrono::system_clock::time_point;

// Image metadata and a movie's first boxes sit in the file's first few KiB: one read serves them.
constexpr uint64_t kHeadBytes = 65'536;

class FileSource final : public media::ByteSource {
 public:
  explicit FileSource(platform::RandomAccessFile& file) : file_(file) {}

  uint64_t size() const override { return file_.size(); }

  bool readAt(uint64_t offset, std::span<uint8_t> out) override {
    // Subtracting avoids an overflow of offset + out.size(): in a file of 100 bytes, 10 bytes at
    // offset 90 pass and 11 do not. A read out of range leaves error_ alone, so it does not make
    // the file count as unreadable.
    if (offset > size() || out.size() > size() - offset) return false;
    if (!headRead_) {
      // Set before the read, so that a failed head read is not tried again.
      headRead_ = true;
      head_.resize(static_cast<size_t>(std::min(size(), kHeadBytes)));
      if (!note(file_.readAt(0, head_))) head_.clear();
    }
    // The read must lie wholly inside the head: with 65,536 bytes cached, 16 bytes at 65,520 are
    // copied, but 16 at 65,530 go to the file.
    if (offset <= head_.size() && out.size() <= head_.size() - offset) {
      std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
      return true;
    }
    return note(file_.readAt(offset, out));
  }

  // The first read that failed, which makes the file's date unknown rather than absent.
  const std::string& error() const { return error_; }

 private:
  bool note(const Status& st) {
    if (!st && error_.empty()) error_ = st.error();
    return st.ok();
  }

  // Borrowed, so the file must outlive this object; capturedAt declares the file first.
  platform::RandomAccessFile& file_;
  std::vector<uint8_t> head_;
  bool headRead_ = false;
  std::string error_;
};

std::optional<SystemTime> capturedAt(const std::string& path, std::string& error) {
  auto file = platform::openRandomAccessFile(path);
  if (!file) {
    error = file.error();
    return std::nullopt;
  }
  FileSource src(**file);
  const auto taken = media::readCaptureTime(src);
  // Checked before taken, so a date found despite a failed read is dropped.
  if (!src.error().empty()) {
    error = src.error();
    return std::nullopt;
  }
  if (!taken) return std::nullopt;
  // Seconds not marked local count directly from the clock's epoch; local ones are wall time and
  // need the time zone.
  if (!taken->local) return SystemTime(std::chrono::seconds(taken->seconds));
  const auto when = platform::fromLocalWallTime(taken->seconds);
  if (!when) error = "the local time zone cannot place the camera's date";
  return when;
}

}  // namespace

void stampCaptureTime(const std::string& path, std::string_view transferID,
                      std::string_view fileID) {
  std::string error;
  if (const auto when = capturedAt(path, error)) {
    if (auto st = platform::setCaptureTime(path, *when); !st) error = st.error();
  }
  if (!error.empty()) {
    logf("warning: could not date file by its capture time transfer=%.*s file=%.*s: %s",
         static_cast<int>(transferID.size()), transferID.data(), static_cast<int>(fileID.size()),
         fileID.data(), error.c_str());
  }
}

void keepCaptureTime(const std::string& from, const std::string& to) {
  if (auto st = platform::copyCaptureTime(from, to); !st) {
    logf("warning: copy of a verified file keeps its arrival time path=%s: %s",
         quotedText(to).c_str(), st.error().c_str());
  }
}

}  // namespace pelicove
