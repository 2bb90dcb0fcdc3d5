// beginFile: opens the partial file of a file the sender starts or resumes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/strformat.h"
#include "receive/handlers.h"
#include "receive/os_error.h"
#include "receive/transfer_store.h"
#include "status/progress_events.h"

namespace pelicove {

Status beginFile(rxContext& ctx, const std::string& transferID, const std::string& id,
                 int64_t offset) {
  if (!ctx.transfer || transferID != ctx.transfer->TransferID) return fail("wrong transfer");
  fileState* file = findFile(ctx, id);
  if (file == nullptr || file->Completed) return fail("unknown file");
  ctx.current.reset();

  // The partial file's length is the truth on resume, whatever the state recorded.
  int64_t length = 0;
  struct stat st {};
  if (::stat(file->PartPath.c_str(), &st) == 0) {
    length = st.st_size;
  } else if (errno != ENOENT) {
    return fail(osErrorText("stat", file->PartPath, errno));
  }
  if (offset != length)
    return fail(strformat("resume offset mismatch %lld/%lld", static_cast<long long>(offset),
                          static_cast<long long>(length)));

  const int fd = ::open(file->PartPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(osErrorText("open", file->PartPath, errno));
  if (::lseek(fd, length, SEEK_SET) < 0) {
    const int err = errno;
    ::close(fd);
    return fail(osErrorText("seek", file->PartPath, err));
  }
  // Unbuffered: each chunk goes to the file in one write, and a full disk is seen at that chunk.
  FileHandle f(::fdopen(fd, "wb"));
  if (!f) {
    const int err = errno;
    ::close(fd);
    return fail(osErrorText("open", file->PartPath, err));
  }
  std::setvbuf(f.get(), nullptr, _IONBF, 0);

  file->Offset = length;
  ctx.current = std::make_unique<activeFile>(activeFile{file, std::move(f)});
  ctx.lastPersist = std::chrono::steady_clock::now();
  ctx.lastAckOffset = length;
  beginReceivingFile(ctx.app, ctx.mode, *ctx.transfer, *file);
  return {};
}

}  // namespace pelicove
