// The user's named folders as the desktop keeps them in "user-dirs.dirs" (the file xdg-user-dirs
// writes in the configuration folder): only the pictures folder is of use here.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace pelicove {

// The pictures folder the file's text names: the last line of the form
// XDG_PICTURES_DIR="$HOME/<path>" or XDG_PICTURES_DIR="/<path>" (backslash escapes inside the
// quotes, blanks around "=", comment lines with "#"). Lines of any other form are skipped, as the
// desktop's own readers skip them. A folder equal to home is how the file switches a folder off;
// it comes back as home itself.
std::optional<std::filesystem::path> picturesDirFromUserDirs(std::string_view text,
                                                             const std::filesystem::path& home);

// The pictures folder for the default save folder: the file in configDir wins (the file is what
// the desktop's settings change, and xdg-user-dir reads it over the environment); then the
// environment's XDG_PICTURES_DIR when absolute (envValue); nothing when neither names one or it
// names home (switched off). An unreadable file counts as naming none.
std::optional<std::filesystem::path> userPicturesDir(const std::filesystem::path& configDir,
                                                     const std::filesystem::path& home,
                                                     std::string_view envValue);

}  // namespace pelicove
