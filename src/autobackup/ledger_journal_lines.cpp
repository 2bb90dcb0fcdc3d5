/*
 * Writes and reads the journal's line format: a decimal number, a check and the body, separated by
 * single spaces and ended by a line feed. parseJournal splits the text at line feeds and counts a
 * line that parseLine refuses as damaged, then carries on with the next one.
 */
#include "autobackup/ledger_journal_lines.h"

#include <charconv>

#include "base/codec.h"
#include "platform/crypto.h"

namespace pelicove {
namespace {

constexpr size_t kCheckDigits = 16;

// The check covers the number as well as the body, so a line whose number was altered fails too.
// The first 8 digest bytes give the 16 hex digits.
std::string checkOf(std::string_view seqText, std::string_view body) {
  platform::Sha256 h;
  h.update(asBytes(seqText));
  h.update(asBytes(std::string_view(" ")));
  h.update(asBytes(body));
  const auto digest = h.finish();
  return hexEncode(ByteView(digest.data(), kCheckDigits / 2));
}

bool parseLine(std::string_view line, journalEntry& out) {
  const size_t space = line.find(' ');
  // The largest 64-bit number has 20 digits, so a longer one is refused before it is converted.
  if (space == std::string_view::npos || space == 0 || space > 20) return false;
  const std::string_view seqText = line.substr(0, space);
  uint64_t seq = 0;
  auto [end, ec] = std::from_chars(seqText.data(), seqText.data() + seqText.size(), seq);
  if (ec != std::errc() || end != seqText.data() + seqText.size()) return false;
  const std::string_view rest = line.substr(space + 1);
  // This length test must come first, as it keeps the index below within the text.
  if (rest.size() < kCheckDigits + 1 || rest[kCheckDigits] != ' ') return false;
  const std::string_view body = rest.substr(kCheckDigits + 1);
  if (rest.substr(0, kCheckDigits) != checkOf(seqText, body)) return false;
  out.seq = seq;
  out.body = body;
  return true;
}

}  // namespace

std::string journalLine(uint64_t seq, std::string_view body) {
  const std::string seqText = std::to_string(seq);
  std::string line;
  line.reserve(seqText.size() + kCheckDigits + body.size() + 3);
  line += seqText;
  line += ' ';
  line += checkOf(seqText, body);
  line += ' ';
  line += body;
  line += '\n';
  return line;
}

parsedJournal parseJournal(std::string_view text) {
  parsedJournal out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    // A last line without its line feed was cut short while being written.
    if (nl == std::string_view::npos) {
      ++out.damaged;
      break;
    }
    journalEntry e;
    if (parseLine(text.substr(0, nl), e))
      out.entries.push_back(e);
    else
      ++out.damaged;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace pelicove
