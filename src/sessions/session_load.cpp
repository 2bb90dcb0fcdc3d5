#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/ids.h"
#include "sessions/session_json.h"
#include "sessions/session_store.h"

namespace pelicove {
namespace {

// The file's content; nothing when it does not exist.
Result<std::optional<std::string>> readIfPresent(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail("open " + path.string() + ": " + std::strerror(errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail("read " + path.string() + ": " + std::strerror(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>{std::move(text)};
}

}  // namespace

Status loadSessions(App& a) {
  auto text = readIfPresent(sessionsFilePath(a.dataDir));
  if (!text) return text.takeError();
  if (!*text) return {};
  return loadSessionsFromText(a, **text);
}

Status loadSessionsFromText(App& a, std::string_view text) {
  auto entries = decodeSessionsFile(text);
  if (!entries) return entries.takeError();
  const Time now = Time::fromSystem(a.now());
  // Uncontended at start-up; taken so the Locked rules are called as they expect.
  MutexLock lock(a.mu);
  for (auto& entry : *entries) {
    if (entry.ProtocolVersion != kSessionProtocolVersion || !safeID(entry.ID)) continue;
    if (sessionHasResumeLocked(a, entry.ID)) {
      if (!(now < entry.ResumeExpiresAt)) continue;
      entry.Paired = true;
    } else if (entry.Paired || !(now < entry.PairExpiresAt)) {
      continue;
    }
    entry.ReceiverToken = unprotectSessionSecret(*a.dataProtection, entry.ReceiverToken);
    entry.ReceiverRelayTicket =
        unprotectSessionSecret(*a.dataProtection, entry.ReceiverRelayTicket);
    std::string id = entry.ID;
    a.sessions[id] = std::make_shared<localSession>(std::move(entry));
  }
  return {};
}

}  // namespace pelicove
