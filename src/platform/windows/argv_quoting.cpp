#include "platform/windows/argv_quoting.h"

namespace pelicove::platform::win {
namespace {

// CreateProcessW's limit, terminating zero included.
constexpr size_t kMaxCommandLine = 32767;

}  // namespace

std::wstring quoteArgument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a double quote: there they are doubled, and
    // the quote itself gets one more.
    if (c == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows: backslashes before it are doubled too.
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

std::optional<std::wstring> commandLineOf(const std::vector<std::wstring>& argv) {
  if (argv.empty()) return std::nullopt;
  const std::wstring& program = argv.front();
  if (program.empty() ||
      program.find_first_of(std::wstring_view(L"\"\0", 2)) != std::wstring::npos) {
    return std::nullopt;
  }
  std::wstring line =
      program.find_first_of(L" \t") == std::wstring::npos ? program : L"\"" + program + L"\"";
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i].find(L'\0') != std::wstring::npos) return std::nullopt;
    line += L' ';
    line += quoteArgument(argv[i]);
  }
  if (line.size() >= kMaxCommandLine) return std::nullopt;
  return line;
}

}  // namespace pelicove::platform::win
