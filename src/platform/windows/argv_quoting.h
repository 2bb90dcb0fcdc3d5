// An argument vector as one Windows command line, written so that CommandLineToArgvW and the C
// runtime's parser give back exactly the same vector: each argument stays one argument whatever
// spaces, quotes or backslashes it holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelicove::platform::win {

// One argument after the first, quoted when it is empty or holds a space, tab, line break or
// double quote.
std::wstring quoteArgument(std::wstring_view argument);

// The program name first (read without escapes, so it cannot hold a double quote), then every
// argument quoted. Nothing when no faithful line exists: a NUL anywhere, a double quote in the
// program name, or a line longer than Windows accepts.
std::optional<std::wstring> commandLineOf(const std::vector<std::wstring>& argv);

}  // namespace pelicove::platform::win
