/*
 * Converts help text into a roff page in one forward pass. The text is cut into line views, and
 * each line is classified by its indent, its ending and its neighbours, then appended to a single
 * output string. The loop remembers which block is open and whether a heading or the usage line
 * came just before, since these decide which requests to write. Text taken from the input goes
 * through roffEscape before it is written, so the requests in the output are the converter's own.
 */
#include "help_to_roff.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace pelicove::manpage {
namespace {

// Counts leading spaces only; a tab ends the count. A line of nothing but spaces, or an empty one,
// gives its own length, which is how helpToRoff recognises a blank line.
size_t indentOf(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// Returns views into text, so the caller's buffer must outlive them. Blank lines are kept as empty
// views because they end blocks later, but a final newline adds no extra line: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool isHeading(std::string_view line) {
  return !line.empty() && line.front() != ' ' && line.back() == ':';
}

// A UTF-8 sequence as a code point, or U+FFFD for a broken one; advances i past it.
unsigned codePointAt(std::string_view text, size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // The lead byte tells how many continuation bytes follow; -1 marks a byte that cannot start a
  // multi-byte sequence.
  const int extra = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : -1;
  if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
    // A broken sequence uses up one byte only, so the byte after it is examined afresh and valid
    // text there survives.
    ++i;
    return 0xfffd;
  }
  // The mask keeps the lead's payload bits: 0x1f, 0x0f or 0x07 for one, two or three extra bytes.
  // For C3 A9 that is 3, then (3 << 6) | 0x29 = 0xE9.
  unsigned cp = lead & (0x3fu >> extra);
  for (int k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
    if ((next & 0xc0) != 0x80) {
      ++i;
      return 0xfffd;
    }
    cp = (cp << 6) | (next & 0x3fu);
  }
  i += static_cast<size_t>(extra) + 1;
  return cp;
}

}  // namespace

std::string roffEscape(std::string_view text) {
  std::string out;
  // The zero-width \& takes the first column, so roff no longer sees a control character there.
  if (!text.empty() && (text.front() == '.' || text.front() == '\'')) out += "\\&";
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      char code[16];
      // codePointAt moves i past the sequence, which is why this branch skips the ++i below. Six
      // hex digits at most fit the buffer.
      std::snprintf(code, sizeof code, "\\[u%04X]", codePointAt(text, i));
      out += code;
      continue;
    }
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    ++i;
  }
  return out;
}

std::string helpToRoff(std::string_view help, const PageHeader& header) {
  std::string out = ".TH \"" + roffEscape(header.title) + "\" \"" + roffEscape(header.section) +
                    "\" \"" + roffEscape(header.date) + "\" \"" + roffEscape(header.source) +
                    "\" \"User Commands\"\n";
  enum class Block { None, Paragraph, Entry, Literal };
  // Requests are written when the block changes, so consecutive lines of one kind share a single
  // opening.
  Block block = Block::None;
  bool afterHeading = false;  // a paragraph right after .SH needs no .PP
  bool inSynopsis = false;    // the first paragraph after the usage line is the description
  auto close = [&] {
    // Literal is the one block that has closing requests; the others end when the next request
    // starts.
    if (block == Block::Literal) out += ".fi\n.RE\n";
    block = Block::None;
  };
  auto section = [&](std::string_view name) {
    close();
    std::string upper;
    for (const char c : name)
      upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out += ".SH " + roffEscape(upper) + "\n";
    afterHeading = true;
  };

  const auto lines = linesOf(help);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t indent = indentOf(line);
    if (indent == line.size()) {
      close();
      continue;
    }
    // Tested before isHeading, so a usage line that ends in a colon still becomes the synopsis.
    if (line.starts_with("Usage: ")) {
      section("Synopsis");
      out += roffEscape(line.substr(7)) + "\n";
      inSynopsis = true;
      afterHeading = false;
      continue;
    }
    // Only after a blank line: a paragraph may end a line with a colon.
    if (isHeading(line) && (i == 0 || indentOf(lines[i - 1]) == lines[i - 1].size())) {
      section(line.substr(0, line.size() - 1));
      inSynopsis = false;
      continue;
    }
    if (indent == 0) {
      if (block != Block::Paragraph) {
        close();
        // The Description heading waits for the first paragraph. A section heading that comes
        // earlier clears the flag, and then none is written.
        if (inSynopsis) {
          section("Description");
          inSynopsis = false;
        }
        if (!afterHeading) out += ".PP\n";
        block = Block::Paragraph;
      }
      out += roffEscape(line) + "\n";
      afterHeading = false;
      continue;
    }
    const std::string_view text = line.substr(indent);
    // With an entry open, a deeper line belongs to its description even if it contains a double
    // space. Without one, it falls through and is judged like a shallower line.
    if (indent > 2 && block == Block::Entry) {
      out += roffEscape(text) + "\n";
      continue;
    }
    // In "--out FILE  Write here" the gap is at 10: the term is "--out FILE" and the description
    // "Write here". A term with no gap is still an entry if the next line is deeper and not blank.
    const size_t gap = text.find("  ");
    const bool continues = i + 1 < lines.size() && indentOf(lines[i + 1]) > 2 &&
                           indentOf(lines[i + 1]) < lines[i + 1].size();
    if (gap == std::string_view::npos && !continues) {
      if (block != Block::Literal) {
        close();
        out += ".RS\n.nf\n";
        block = Block::Literal;
      }
      out += roffEscape(text) + "\n";
      afterHeading = false;
      continue;
    }
    close();
    // With no gap, substr(0, npos) takes the whole text as the term, and the description comes
    // from the lines below.
    out += ".TP\n\\fB" + roffEscape(text.substr(0, gap)) + "\\fR\n";
    if (gap != std::string_view::npos) {
      const std::string_view rest = text.substr(gap);
      out += roffEscape(rest.substr(indentOf(rest))) + "\n";
    }
    block = Block::Entry;
    afterHeading = false;
  }
  close();
  return out;
}

}  // namespace pelicove::manpage
