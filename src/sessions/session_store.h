// The manual pairing sessions the receiver keeps: lifetime rules, "sessions.json", pairing marks.
// Lock order: sessionSaveMu before SessionRegistry::mu.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/rfc3339.h"
#include "sessions/local_session.h"
#include "sessions/session_registry.h"

namespace pelicove {

inline constexpr int64_t kSessionProtocolVersion = 5;

std::filesystem::path sessionsFilePath(const std::filesystem::path& dataDir);

bool sessionHasResumeLocked(const SessionRegistry& a, const std::string& sessionID) REQUIRES(a.mu);
// The resume expiry once paired or while transfers are unfinished, else the pair expiry.
Time sessionKeepUntilLocked(const SessionRegistry& a, const localSession& s) REQUIRES(a.mu);
// False for an absent, stale or expired record.
bool sessionRetainedLocked(const SessionRegistry& a, const std::shared_ptr<localSession>& s,
                           Time now) REQUIRES(a.mu);

// At start-up, before any thread runs: fills SessionRegistry::sessions from the file. A missing
// file loads nothing; a malformed one gives "bad local session state".
Status loadSessions(SessionRegistry& a);
// The load rules applied to the file's text (also what the fuzz target feeds).
Status loadSessionsFromText(SessionRegistry& a, std::string_view text);

// Drops records that are no longer retained and rewrites the file. A session whose secret cannot
// be protected is left out of the file (it stays in memory) and the failure is logged.
Status saveSessions(SessionRegistry& a);

void markSessionPaired(SessionRegistry& a, const std::shared_ptr<localSession>& s);
void removeSession(SessionRegistry& a, const std::string& id);

// Protected secrets are kept as standard Base64 of the protected bytes.
Result<std::string> protectSessionSecret(platform::DataProtection& dp, const std::string& plain);
// Opens a stored token or ticket in place. Plain text (as earlier versions wrote it) is the value
// itself. Protected data this key cannot open stays as it was and is noted in unopened, so that
// saving writes it back unchanged; the result is then false.
bool openSessionSecret(platform::DataProtection& dp, std::string& secret, std::string& unopened);

}  // namespace pelicove
