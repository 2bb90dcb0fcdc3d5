// Feeds arbitrary bytes to the "sessions.json" loader. Whatever loads must obey the load rules
// and survive an encode and decode round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "app/app.h"
#include "base/ids.h"
#include "platform/local_time.h"
#include "sandbox.h"
#include "sessions/session_json.h"
#include "sessions/session_store.h"

namespace pelicove {
namespace {

App& fuzzApp() {
  static std::unique_ptr<testing::Sandbox> box = [] {
    testing::SandboxOptions o;
    o.deviceKeyFill = 0x42;
    return testing::makeSandbox(o);
  }();
  return *box->app;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace
}  // namespace pelicove

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelicove;
  App& a = fuzzApp();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    std::lock_guard lock(a.sessions.mu);
    a.sessions.sessions.clear();
    // One id with unfinished transfers, so both load branches are reached.
    a.sessions.manualResumeTransfers = {{"session-0001", {"transfer-0001"}}};
  }
  auto st = loadSessionsFromText(a.sessions, text);

  std::lock_guard lock(a.sessions.mu);
  if (!st) {
    check(st.error() == "bad local session state");
    check(a.sessions.sessions.empty());
    return 0;
  }
  const Time now = platform::localTime(a.now());
  std::vector<localSession> loaded;
  for (const auto& [id, s] : a.sessions.sessions) {
    check(s && s->ID == id && safeID(id));
    check(sessionRetainedLocked(a.sessions, s, now));
    check(s->Paired == sessionHasResumeLocked(a.sessions, id));
    loaded.push_back(*s);
  }
  std::string encoded = encodeSessionsFile(loaded);
  auto again = decodeSessionsFile(encoded);
  check(again.ok() && again->size() == loaded.size());
  check(encodeSessionsFile(*again) == encoded);
  return 0;
}
