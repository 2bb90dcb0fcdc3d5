#pragma once

#include <cstdarg>
#include <string>

// The C99 formats (%zu, %lld) everywhere: on Windows the build takes MinGW's own printf, whose
// checks GCC knows as gnu_printf; "printf" there would mean the older Microsoft formats.
#if defined(__MINGW32__)
#define PELICOVE_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define PELICOVE_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

namespace pelicove {

// printf-style formatting into a std::string.
std::string strformat(const char* fmt, ...) PELICOVE_PRINTF(1, 2);
// The same for callers that hold a va_list; args is left consumed.
std::string vstrformat(const char* fmt, va_list args) PELICOVE_PRINTF(1, 0);

}  // namespace pelicove
