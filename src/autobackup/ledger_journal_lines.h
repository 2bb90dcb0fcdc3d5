// The line form of the ledger's journal: "<seq> <check> <body>\n", where check is the first 16
// hexadecimal digits of the SHA-256 of "<seq> <body>" and body is one line of compact JSON. A
// line torn by a crash, or damaged later, fails its check and is passed over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelicove {

// body holds no line feed (compact JSON escapes them).
std::string journalLine(uint64_t seq, std::string_view body);

struct journalEntry {
  uint64_t seq = 0;
  std::string_view body;  // points into the parsed text
};

struct parsedJournal {
  std::vector<journalEntry> entries;  // in file order
  size_t damaged = 0;                 // lines that failed their check, a torn last one included
};

// Outside input: any text parses; what is not a whole, checked line is counted as damaged.
parsedJournal parseJournal(std::string_view text);

}  // namespace pelicove
