#include "base/log.h"

#include <cstdarg>
#include <string>

#include "base/strformat.h"

namespace pelicove {

void logf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = vstrformat(fmt, args);
  va_end(args);
  logLine(text);
}

}  // namespace pelicove
