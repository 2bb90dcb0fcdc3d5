/*
 * Moves a finished partial file to its final path by the cheapest route that works: a rename, a
 * rename after recreating the folder, then a full copy. The copy feeds each block to both the
 * temporary file and the hash, so the digest is ready once the last block is written. Sync, close,
 * digest check and rename follow in that order, and the source is removed only after the new name
 * exists. An error before that leaves the source in place and names the step that failed.
 */
#include "receive/finalize_verified.h"

#include <array>
#include <filesystem>
#include <memory>

#include "base/codec.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/partial_file.h"
#include "receive/capture_time_stamp.h"
#include "transfer/os_error.h"

namespace pelicove {
namespace {

namespace fs = std::filesystem;

constexpr size_t kCopyBuffer = 1'048'576;

// Removes the temporary file on every way out unless it was published.
struct TempCleanup {
  std::string path;
  bool published = false;
  ~TempCleanup() {
    if (!path.empty() && !published) (void)platform::removeFile(pathFromUtf8(path));
  }
};

Result<std::string> randomDecimal() {
  uint64_t n = 0;
  std::array<uint8_t, 8> raw{};
  if (auto st = platform::randomFill(raw); !st) return st.takeError();
  // The bytes are packed with the first one highest: 0,0,0,0,0,0,1,2 gives 1 * 256 + 2 = 258.
  for (uint8_t b : raw) n = (n << 8) | b;
  return std::to_string(n);
}

}  // namespace

Status copyVerifiedFile(const std::string& src, const std::string& dst,
                        const std::string& expected) {
  const fs::path dir = pathFromUtf8(dst).parent_path();
  // A dst without a folder part has an empty parent path, which stands for the current folder.
  if (auto st = platform::makeDirs(dir.empty() ? fs::path(".") : dir, 0755); !st)
    return fail("create destination folder: " + st.error());

  // Refuses early, before a whole file is copied for nothing; a file that appears later is still
  // caught by the no-replace rename at the end.
  auto existing = platform::entryExists(pathFromUtf8(dst));
  if (!existing) return fail("check destination: " + existing.error());
  if (*existing) return fail("destination file already exists");

  auto in = platform::openFileReader(src);
  if (!in) return fail("open verified source: " + in.error());

  auto suffix = randomDecimal();
  if (!suffix) return fail("create destination temp file: " + suffix.error());
  const std::string tmp = utf8Path(dir / (std::string(kCopyTempPrefix) + *suffix + ".tmp"));
  // Declared before the file, so the file is closed before the cleanup removes it.
  TempCleanup cleanup;
  auto out = platform::createNewFile(tmp);
  if (!out) return fail("create destination temp file: " + out.error());
  // Set only once the file has been created here, so a failed create never makes the cleanup
  // remove a file of that name that belongs to someone else.
  cleanup.path = tmp;

  // Hashing what is written verifies the copy without reading it back.
  auto buf = std::make_unique_for_overwrite<uint8_t[]>(kCopyBuffer);
  platform::Sha256 h;
  for (;;) {
    auto n = (*in)->read(std::span<uint8_t>(buf.get(), kCopyBuffer));
    if (!n) return fail("copy verified file to destination drive: " + n.error());
    if (*n == 0) break;
    const ByteView block(buf.get(), *n);
    size_t written = 0;
    if (auto st = (*out)->append(block, written); !st)
      return fail("copy verified file to destination drive: " + st.error());
    h.update(block);
  }

  if (auto st = (*out)->sync(); !st) return fail("flush destination file: " + st.error());
  // Closed explicitly, so that a close error is returned while the file still has its temporary
  // name.
  if (auto st = (*out)->close(); !st) return fail("close destination file: " + st.error());

  if (!expected.empty() && !equalFoldAscii(hexEncode(h.finish()), expected))
    return fail("SHA-256 mismatch after copying to destination drive");

  keepCaptureTime(src, tmp);
  if (auto st = platform::renameNoReplace(pathFromUtf8(tmp), pathFromUtf8(dst)); !st)
    return fail("publish destination file: " + st.error());
  cleanup.published = true;

  // The file is already complete at dst, so a source that cannot be removed is logged and the call
  // still succeeds.
  if (auto st = platform::removeFile(pathFromUtf8(src)); !st) {
    logf("warning: could not remove source partial after cross-volume finalize src=%s: %s",
         quotedText(src).c_str(), st.error().c_str());
  }
  return {};
}

Status finalizeVerifiedFile(const std::string& src, const std::string& dst,
                            const std::string& expected) {
  const fs::path from = pathFromUtf8(src);
  const fs::path to = pathFromUtf8(dst);
  if (platform::renameNoReplace(from, to)) return {};
  // A save folder removed since the file was begun comes back, and the file is still moved: the
  // copy is for other volumes and costs a second write of the whole file.
  const fs::path dir = to.parent_path();
  const auto dirExists = platform::entryExists(dir.empty() ? fs::path(".") : dir);
  if (dirExists && !*dirExists && platform::makeDirs(dir, 0755) &&
      platform::renameNoReplace(from, to))
    return {};
  // Also reached when dst is taken: the copy then refuses before it opens src.
  return copyVerifiedFile(src, dst, expected);
}

}  // namespace pelicove
