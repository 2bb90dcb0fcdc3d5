#include "base/ids.h"

namespace pelicove {
namespace {

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool safeID(std::string_view text) {
  if (text.size() < 8 || text.size() > 100) return false;
  for (char c : text) {
    if (!isAsciiAlnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

bool validAutoKey(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace pelicove
