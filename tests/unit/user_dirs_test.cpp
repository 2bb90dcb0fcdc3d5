// The pictures folder as user-dirs.dirs names it: the form xdg-user-dirs writes, and what the
// desktop's readers skip.
#include <gtest/gtest.h>

#include "runtime/user_dirs.h"

namespace pelicove {
namespace {

// A value counts only in double quotes, and only if it is absolute or starts with $HOME as a whole
// word. Any other line is treated as if it were not there, which is why a bad line after a good
// one leaves the earlier folder standing.
TEST(UserDirs, PicturesFolderFromTheFile) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    // A std::string and not a C string, so that the case with a NUL byte keeps what follows it;
    // its literal has the s suffix for the same reason.
    std::string text;
    const char* want;  // nullptr: none named
  } cases[] = {
      {"as xdg-user-dirs writes it",
       "# This file is written by xdg-user-dirs-update\n"
       "# If you want to change or add directories, just edit the line you're\n"
       "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
       "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
       "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n",
       "/home/ana/Bilder"},
      {"absolute", "XDG_PICTURES_DIR=\"/media/fotos/\"\n", "/media/fotos"},
      {"blanks, CRLF, no final line feed", "  XDG_PICTURES_DIR = \"$HOME/Fotos\"  \r\n",
       "/home/ana/Fotos"},
      {"trailing comment", "XDG_PICTURES_DIR=\"$HOME/Fotos\" # mine", "/home/ana/Fotos"},
      {"escapes", R"(XDG_PICTURES_DIR="$HOME/My \"Pics\" \$x \\ \n")",
       R"(/home/ana/My "Pics" $x \ \n)"},
      {"non-ASCII", "XDG_PICTURES_DIR=\"$HOME/照片\"", "/home/ana/照片"},
      {"the last line wins", "XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"$HOME/B\"\n",
       "/home/ana/B"},
      {"a bad later line keeps the earlier",
       "XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"Pics\"\n", "/home/ana/A"},
      {"switched off: home itself", "XDG_PICTURES_DIR=\"$HOME/\"", "/home/ana"},
      {"dot segments cleaned", "XDG_PICTURES_DIR=\"$HOME/./a//b/../Pics\"", "/home/ana/a/Pics"},
      {"commented out", "#XDG_PICTURES_DIR=\"$HOME/Bilder\"", nullptr},
      {"relative", "XDG_PICTURES_DIR=\"Bilder\"", nullptr},
      {"not quoted", "XDG_PICTURES_DIR=$HOME/Bilder", nullptr},
      {"single quotes", "XDG_PICTURES_DIR='$HOME/Bilder'", nullptr},
      {"no closing quote", "XDG_PICTURES_DIR=\"$HOME/Bilder", nullptr},
      {"text after the value", "XDG_PICTURES_DIR=\"$HOME/A\"x", nullptr},
      {"another variable's name", "XDG_PICTURES_DIRS=\"$HOME/A\"", nullptr},
      {"$HOME as part of a word", "XDG_PICTURES_DIR=\"$HOMEX/A\"", nullptr},
      {"escaped dollar is no home", "XDG_PICTURES_DIR=\"\\$HOME/A\"", nullptr},
      {"invalid UTF-8", "XDG_PICTURES_DIR=\"/a\xff\"", nullptr},
      {"a NUL byte", "XDG_PICTURES_DIR=\"/a\0b\""s, nullptr},
      {"empty", "", nullptr},
      {"only a key", "XDG_PICTURES_DIR", nullptr},
      {"key and equals", "XDG_PICTURES_DIR=", nullptr},
  };
  // In the escapes case a backslash disappears before a quote, a dollar or another backslash but
  // stays before n. Cleaning goes by the text alone: "$HOME/./a//b/../Pics" loses the dot, the
  // doubled slash and "b/..", giving "/home/ana/a/Pics".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The home folder is passed in, so the results do not depend on who runs the test.
    auto got = picturesDirFromUserDirs(c.text, "/home/ana");
    if (c.want == nullptr) {
      EXPECT_FALSE(got) << got->string();
    } else {
      // Stops here when nothing was found, since the next line reads the value.
      ASSERT_TRUE(got);
      EXPECT_EQ(got->string(), c.want);
    }
  }
}

}  // namespace
}  // namespace pelicove
