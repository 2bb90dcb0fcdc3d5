// The manual page written from the help text: each form the help text uses becomes the roff it
// means, and text roff would read as requests or escapes is shown as typed.
#include <gtest/gtest.h>

#include "help_to_roff.h"

namespace pelicove::testing {
namespace {

std::string body(std::string_view help) {
  const std::string page = manpage::helpToRoff(help, {"T", "1", "D", "S"});
  EXPECT_TRUE(page.starts_with(".TH \"T\" \"1\" \"D\" \"S\" \"User Commands\"\n")) << page;
  return page.substr(page.find('\n') + 1);
}

TEST(ManPage, HelpTextFormsBecomeRoff) {
  struct Case {
    const char* name;
    const char* help;
    const char* roff;
  };
  const Case cases[] = {
      {"usage line and the paragraph after it", "Usage: p [--x]\n\nDoes things\nwell.\n",
       ".SH SYNOPSIS\np [\\-\\-x]\n.SH DESCRIPTION\nDoes things\nwell.\n"},
      {"section headings after a blank line", "Name:\np - q\n\nSee also:\nman(1)\n",
       ".SH NAME\np \\- q\n.SH SEE ALSO\nman(1)\n"},
      // A colon at a line's end inside a paragraph is no heading.
      {"paragraph line ending in a colon", "Service:\nRead it from\nthe journal:\n",
       ".SH SERVICE\nRead it from\nthe journal:\n"},
      {"second paragraph", "A:\none\n\ntwo\n", ".SH A\none\n.PP\ntwo\n"},
      {"entries with descriptions and continuations",
       "Options:\n  -h, --help  show help\n  --long\n        goes on\n        and on\n",
       ".SH OPTIONS\n.TP\n\\fB\\-h, \\-\\-help\\fR\nshow help\n.TP\n\\fB\\-\\-long\\fR\ngoes "
       "on\nand "
       "on\n"},
      {"term with spaces", "C:\n  folder PATH  save in PATH\n",
       ".SH C\n.TP\n\\fBfolder PATH\\fR\nsave in PATH\n"},
      {"paragraph after entries", "C:\n  new  fresh\n\nSignals end it.\n",
       ".SH C\n.TP\n\\fBnew\\fR\nfresh\n.PP\nSignals end it.\n"},
      {"indented lines without a description are literal",
       "S:\nEnable it:\n\n  systemctl --user enable p\n  journalctl\n\nThen.\n",
       ".SH S\nEnable it:\n.RS\n.nf\nsystemctl \\-\\-user enable p\njournalctl\n.fi\n.RE\n.PP\n"
       "Then.\n"},
      {"literal block at the end", "S:\n  cmd\n", ".SH S\n.RS\n.nf\ncmd\n.fi\n.RE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(body(c.help), c.roff);
  }
}

TEST(ManPage, TextIsShownAsTyped) {
  struct Case {
    const char* text;
    const char* roff;
  };
  const Case cases[] = {
      {".dot starts a request", "\\&.dot starts a request"},
      {"'quote starts a request", "\\&'quote starts a request"},
      {"mid.dot and it's", "mid.dot and it's"},
      {"C:\\Users\\x", "C:\\eUsers\\ex"},
      {"--x -y a-b", "\\-\\-x \\-y a\\-b"},
      {"wait\xE2\x80\xA6 1\xC2\xB7"
       "2 \xF0\x9F\x93\xB7",
       "wait\\[u2026] 1\\[u00B7]2 \\[u1F4F7]"},
      // Broken UTF-8 (a cut sequence, a stray continuation byte) never swallows what follows.
      {"a\xE2\x80", "a\\[uFFFD]\\[uFFFD]"},
      {"\x80x", "\\[uFFFD]x"},
      {"\xC3(", "\\[uFFFD]("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(manpage::roffEscape(c.text), c.roff);
  }
}

}  // namespace
}  // namespace pelicove::testing
