// Paths and other texts quoted for log lines. The system's error texts themselves come from
// platform/error_text.h.
#pragma once

#include <string>
#include <string_view>

namespace pelicove {

// A text in double quotes with backslash escapes, for log lines.
std::string quotedText(std::string_view s);

}  // namespace pelicove
