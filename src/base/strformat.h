#pragma once

#include <cstdarg>
#include <string>

namespace pelicove {

// printf-style formatting into a std::string.
std::string strformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same for callers that hold a va_list; args is left consumed.
std::string vstrformat(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace pelicove
