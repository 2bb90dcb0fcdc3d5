#include "base/atomic_write.h"

#include <unistd.h>

#include "platform/files.h"

namespace pelicove {

Status atomicWriteFile(const std::filesystem::path& path, ByteView data, unsigned mode) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  // The data reaches the disk before the rename, so a crash leaves the old or the new file.
  Status st = platform::writeFileSynced(tmp, data, mode);
  if (st) st = platform::renameReplace(tmp, path);
  if (!st) ::unlink(tmp.c_str());
  return st;
}

}  // namespace pelicove
