/*
 * Turns the text of the sessions file into records and back, passing the secrets through exactly
 * as they stand in the text.
 */
#include "sessions/session_json.h"

namespace pelicove {

Result<std::vector<localSession>> decodeSessionsFile(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail("bad local session state");
  std::vector<localSession> out;
  if (parsed->is_null()) return out;
  if (!parsed->is_array()) return fail("bad local session state");
  for (const auto& item : *parsed) {
    if (item.is_null()) continue;
    localSession s;
    // One malformed record rejects the whole file, so the caller never gets a partial list.
    if (!json::decodeValue(item, s)) return fail("bad local session state");
    out.push_back(std::move(s));
  }
  return out;
}

std::string encodeSessionsFile(const std::vector<localSession>& sessions) {
  json::Writer w;
  return json::encodeIndented(w.value(sessions));
}

}  // namespace pelicove
