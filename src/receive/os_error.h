// Operating-system error texts in the receiver's style: "open /x/y.part: no such file or
// directory".
#pragma once

#include <string>
#include <string_view>

namespace pelicove {

std::string osErrorText(std::string_view op, std::string_view path, int err);
// A text in double quotes with backslash escapes, for log lines.
std::string quotedText(std::string_view s);

}  // namespace pelicove
