#include "receive/resume_plan.h"

#include <climits>
#include <filesystem>
#include <system_error>

#include "autobackup/component_records.h"
#include "base/log.h"
#include "base/strformat.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "receive/published_copy.h"
#include "receive/transfer_load.h"
#include "transfer/os_error.h"
#include "transfer/output_names.h"
#include "wire/records.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;

// The longest text reserveUniquePath adds to a name: "-" and the nanoseconds of its last resort
// (" (9999)" of the counter is shorter).
constexpr size_t kUniqueSuffix = 1 + 19;

std::string finalName(const std::string& finalPath) {
  return utf8Path(pathFromUtf8(finalPath).filename());
}

// What one byte can cost once JSON-encoded: a quote or backslash takes two, a control character
// six (\u001f), a byte of an invalid UTF-8 sequence the three of U+FFFD.
size_t escapedBound(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      n += 2;
    } else if (c < 0x20) {
      n += 6;
    } else if (c >= 0x80) {
      n += 3;
    } else {
      n += 1;
    }
  }
  return n;
}

// A file starting over whose final name something else holds now gets a free one, so the plan
// names the file it will be and the other file stays as it is.
void moveOffTakenName(Reception& a, const transferState& t, fileState& f) {
  if (f.FinalPath.empty()) return;
  auto taken = platform::entryExists(pathFromUtf8(f.FinalPath));
  if (!taken || !*taken) return;
  const std::string previous = f.FinalPath;
  f.FinalPath =
      reserveUniquePath(a.reservations, utf8Path(pathFromUtf8(previous).parent_path()), f.Name);
  logf("final path taken by another file transfer=%s file=%s path=%s now=%s", t.TransferID.c_str(),
       f.ID.c_str(), quotedText(previous).c_str(), quotedText(f.FinalPath).c_str());
}

}  // namespace

Result<std::optional<int64_t>> partFileLength(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(pathFromUtf8(path), ec);
  if (ec == std::errc::no_such_file_or_directory) return std::optional<int64_t>();
  if (ec) return fail(platform::errorText(ec));
  return std::optional<int64_t>(static_cast<int64_t>(size));
}

void settleResumeOffset(Reception& a, const transferState& t, fileState& f) {
  if (f.Completed) return;
  auto length = partFileLength(f.PartPath);
  if (!length) return;
  if (length->has_value()) {
    if (f.Size >= 0 && **length > f.Size) {
      // No retry could finish a file already longer than announced: start over, as after a
      // hash mismatch.
      (void)platform::removeFile(pathFromUtf8(f.PartPath));
      f.Offset = 0;
      logf("resume found partial file longer than announced transfer=%s file=%s (%lld/%lld)",
           t.TransferID.c_str(), f.ID.c_str(), static_cast<long long>(**length),
           static_cast<long long>(f.Size));
      return;
    }
    f.Offset = **length;
    return;
  }
  f.Offset = 0;
  // An automatic component the ledger holds is stored, whatever this transfer's state missed: a
  // stop between its rename and the state's next save is settled into the ledger at start-up.
  if (!t.AutoDeviceID.empty()) {
    if (auto rec = autoComponentAlreadyCompleted(a.ledger, t.AutoDeviceID, t.AutoLibraryID,
                                                 f.AutoAssetKey, f.AutoComponent,
                                                 f.AutoComponentCount, f.Size, f.SHA256)) {
      if (!rec->Path.empty()) f.FinalPath = rec->Path;
      f.Size = rec->Size;
      f.Offset = f.Size;
      f.SHA256 = rec->SHA256;
      f.Completed = true;
      return;
    }
  }
  // Only a hash recorded here tells this file's published copy from somebody else's file of the
  // same size at its name.
  auto sum = f.SHA256.empty() ? std::nullopt : publishedCopyHash(f.FinalPath, f.Size, f.SHA256);
  if (!sum) {
    moveOffTakenName(a, t, f);
    return;
  }
  f.Completed = true;
  f.Offset = f.Size;
  f.SHA256 = *sum;
  logf("resume found published file transfer=%s file=%s path=%s", t.TransferID.c_str(),
       f.ID.c_str(), f.FinalPath.c_str());
  if (!t.AutoDeviceID.empty() && !a.events.published(t, f)) {
    // Not stored until the ledger says so: the phone sends it again and finishing finds it.
    f.Completed = false;
    f.Offset = 0;
  }
}

resumePlan buildResumePlan(Reception& a, transferState& t) {
  resumePlan plan;
  plan.TransferID = t.TransferID;
  plan.Files.reserve(t.Files.size());
  for (auto& f : t.Files) {
    settleResumeOffset(a, t, f);
    plan.Files.push_back(
        {f.ID, f.Completed ? f.Size : f.Offset, f.Completed, finalName(f.FinalPath)});
  }
  return plan;
}

size_t resumePlanBound(
    const std::string& transferID, const std::vector<fileMeta>& files, bool automatic,
    const std::function<std::optional<std::string>(const fileMeta&)>& recordedName) {
  // The fixed keys measured on the encoder itself, with the longest offset there is.
  const size_t empty = json::encodeCompact(resumePlan{"", {}}).size();
  // One entry less its one-letter name, plus the comma between entries.
  const size_t entry =
      json::encodeCompact(resumePlan{"", {{"", INT64_MIN, false, "n"}}}).size() - empty;
  size_t total = empty + escapedBound(transferID);
  for (const auto& m : files) {
    if (!acceptedManifestEntry(m, automatic)) continue;
    size_t name = escapedBound(sanitizeName(m.Name)) + kUniqueSuffix;
    if (recordedName) {
      if (auto recorded = recordedName(m)) name = std::max(name, escapedBound(*recorded));
    }
    total += entry + escapedBound(m.ID) + name;
  }
  return total;
}

Status checkResumePlanFits(Reception& a, const std::string& transferID,
                           const std::vector<fileMeta>& files, bool automatic,
                           const std::string& deviceID, const std::string& libraryID) {
  std::function<std::optional<std::string>(const fileMeta&)> recorded;
  if (automatic) {
    recorded = [&](const fileMeta& m) -> std::optional<std::string> {
      auto rec = autoComponentAlreadyCompleted(
          a.ledger, deviceID, libraryID, m.AssetKey, m.AssetComponent, m.AssetComponentCount,
          m.Streaming ? -1 : m.Size, m.Streaming ? std::string() : asciiLower(m.SHA256));
      if (!rec) return std::nullopt;
      return rec->Path.empty() ? rec->Name : finalName(rec->Path);
    };
  }
  const size_t bound = resumePlanBound(transferID, files, automatic, recorded);
  if (bound <= kMaxPayloadSize) return {};
  return fail(
      strformat("%s (up to %zu bytes, at most %zu fit)", kPlanTooLarge, bound, kMaxPayloadSize));
}

}  // namespace pelicove
