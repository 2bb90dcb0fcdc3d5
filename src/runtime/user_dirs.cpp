/*
 * Finds the pictures folder by reading shell-style assignments line by line, without running a
 * shell. Each candidate line passes through quotedValue, which undoes the quoting and notes a
 * leading "$HOME", and then folderOf, which turns the text into an absolute path or rejects it.
 * userPicturesDir puts the file before the environment value and drops a result equal to home.
 */
#include "runtime/user_dirs.h"

#include <string>

#include "base/text.h"
#include "base/utf8_path.h"
#include "platform/files.h"

namespace pelicove {
namespace {

constexpr std::string_view kKey = "XDG_PICTURES_DIR";

bool blank(char c) {
  return c == ' ' || c == '\t';
}

size_t skipBlanks(std::string_view line, size_t at) {
  while (at < line.size() && blank(line[at])) ++at;
  return at;
}

// The text between the quotes with the shell's escapes inside double quotes undone; nothing when
// the line is not one assignment of a quoted value.
std::optional<std::string> quotedValue(std::string_view line, size_t at, bool& fromHome) {
  if (at >= line.size() || line[at] != '"') return {};
  std::string value;
  size_t i = at + 1;
  const size_t start = i;
  for (;; ++i) {
    if (i >= line.size()) return {};  // no closing quote
    const char c = line[i];
    if (c == '"') break;
    // A backslash before any other character is kept, so \n stays two characters. An escaped quote
    // does not end the value: "a\" therefore has no closing quote and the line is rejected.
    if (c == '\\' && i + 1 < line.size()) {
      const char next = line[i + 1];
      if (next == '"' || next == '\\' || next == '$' || next == '`') {
        value += next;
        ++i;
        continue;
      }
    }
    value += c;
  }
  // "$HOME" counts only as typed, not when its "$" was escaped.
  const std::string_view raw = line.substr(start, i - start);
  // Size 5 is "$HOME" alone. "$HOMEX/a" gets no home prefix, and folderOf then refuses it because
  // it does not start with "/".
  fromHome = raw.starts_with("$HOME") && (raw.size() == 5 || raw[5] == '/');
  const size_t rest = skipBlanks(line, i + 1);
  if (rest < line.size() && line[rest] != '#') return {};
  return value;
}

std::optional<std::filesystem::path> folderOf(const std::string& value, bool fromHome,
                                              const std::filesystem::path& home) {
  if (!validUTF8(value) || value.find('\0') != std::string::npos) return {};
  // With fromHome set, the first five characters of value are the literal "$HOME", so for home
  // /home/u the value "$HOME/Pics" becomes /home/u/Pics.
  if (fromHome) return pathFromUtf8(cleanPath(utf8Path(home) + value.substr(5)));
  if (value.empty() || value[0] != '/') return {};
  return pathFromUtf8(cleanPath(value));
}

}  // namespace

std::optional<std::filesystem::path> picturesDirFromUserDirs(std::string_view text,
                                                             const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Advanced before any check can skip the line, so every continue still moves on to the next
    // one.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t at = skipBlanks(line, 0);
    // Only a prefix test: a longer name such as XDG_PICTURES_DIRS gets past it and fails at the
    // "=" check below.
    if (!line.substr(at).starts_with(kKey)) continue;
    at = skipBlanks(line, at + kKey.size());
    if (at >= line.size() || line[at] != '=') continue;
    bool fromHome = false;
    auto value = quotedValue(line, skipBlanks(line, at + 1), fromHome);
    if (!value) continue;
    // A later usable line replaces an earlier one, while a later unusable line leaves the earlier
    // result standing.
    if (auto folder = folderOf(*value, fromHome, home)) found = std::move(folder);
  }
  return found;
}

std::optional<std::filesystem::path> userPicturesDir(const std::filesystem::path& configDir,
                                                     const std::filesystem::path& home,
                                                     std::string_view envValue) {
  std::optional<std::filesystem::path> folder;
  if (!configDir.empty()) {
    auto text = platform::readFileIfPresent(configDir / "user-dirs.dirs");
    if (text && *text) folder = picturesDirFromUserDirs(**text, home);
  }
  if (!folder && envValue.starts_with('/') && validUTF8(envValue) &&
      envValue.find('\0') == std::string_view::npos) {
    folder = pathFromUtf8(cleanPath(envValue));
  }
  // Compared only after the source is chosen, so a file that names home ends with nothing instead
  // of falling back to the environment.
  if (folder && cleanPath(utf8Path(*folder)) == cleanPath(utf8Path(home))) return {};
  return folder;
}

}  // namespace pelicove
