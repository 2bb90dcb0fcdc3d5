// JSON coding of pairing sessions: the records and the whole "sessions.json" file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "sessions/local_session.h"

namespace pelicove {

void decodeFields(json::Reader& r, RelayCandidate& out);
void decodeFields(json::Reader& r, localSession& out);

json::OrderedJson encodeRelayCandidate(const RelayCandidate& relay);
// Writes the record as given; protecting its secrets is the caller's business.
json::OrderedJson encodeLocalSession(const localSession& s);

// The file's array; null entries are left out. Anything else than an array of session objects
// (or null) gives "bad local session state".
Result<std::vector<localSession>> decodeSessionsFile(std::string_view text);
// Two-space indentation; an empty list is "[]".
std::string encodeSessionsFile(const std::vector<localSession>& sessions);

}  // namespace pelicove
