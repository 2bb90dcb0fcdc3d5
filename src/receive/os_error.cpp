/*
 * Builds error and log texts from their parts.
 */
#include "receive/os_error.h"

#include <cstring>

namespace pelicove {

std::string osErrorText(std::string_view op, std::string_view path, int err) {
  std::string reason = std::strerror(err);
  // Only a leading ASCII capital is lowered: "No such file" becomes "no such file".
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reason;
  return text;
}

// For example, a"b becomes "a\"b".
std::string quotedText(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace pelicove
