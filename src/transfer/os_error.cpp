/*
 * Backslash-escapes quotes and backslashes, so a"b becomes "a\"b"; other bytes pass unchanged.
 */
#include "transfer/os_error.h"

namespace pelicove {

std::string quotedText(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace pelicove
