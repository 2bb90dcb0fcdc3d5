// Turns the program's help text into a manual page, so the page and `--help` come from one text.
#pragma once

#include <string>
#include <string_view>

namespace pelicove::manpage {

struct PageHeader {
  std::string title;    // "PELICOVE"
  std::string section;  // "1"
  std::string date;     // "2026-12-18"
  std::string source;   // "Pelicove 0.6.51"
};

// The help text's form: a line "Usage: ..." is the synopsis and the paragraph after it the
// description; an unindented line ending in ":" after a blank line starts a section; other
// unindented lines are paragraphs; a line indented by two spaces is an entry, its term ending at
// the first two spaces, its description after them and on the following, deeper indented lines; an
// entry with neither is a literal line (an example command). Blank lines end paragraphs and
// entries.
std::string helpToRoff(std::string_view help, const PageHeader& header);

// Text as roff shows it literally: backslashes, hyphens (as minus signs, which options need),
// characters beyond ASCII, and a leading dot or apostrophe that would start a request.
std::string roffEscape(std::string_view text);

}  // namespace pelicove::manpage
