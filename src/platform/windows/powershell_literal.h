// Text from outside placed in a PowerShell script as a single-quoted literal, so that nothing in
// it is expanded or run.
#pragma once

#include <string>
#include <string_view>

namespace pelicove::platform::win {

// The UTF-8 text between single quotes, each quote character written twice. PowerShell ends a
// single-quoted literal at the typographic quotes U+2018, U+2019, U+201A and U+201B as well as at
// "'", and reads any of them doubled as the one character.
inline std::string powerShellLiteral(std::string_view text) {
  std::string out = "'";
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
    } else if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
               static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      const std::string_view quote = text.substr(i, 3);
      out.append(quote).append(quote);
      i += 2;
    } else {
      out += text[i];
    }
  }
  out += '\'';
  return out;
}

}  // namespace pelicove::platform::win
