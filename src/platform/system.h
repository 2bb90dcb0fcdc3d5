// Small facts and actions of the operating system.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "base/result.h"

namespace pelicove::platform {

// Path of the running executable.
Result<std::filesystem::path> executablePath();
Result<std::string> hostName();
// The name this computer shows the phone: the host name, or "Windows PC" when there is none.
std::string computerName();
// The process's environment variables by name. On Windows, where a name's case does not matter,
// names come in capitals ("Path" as "PATH"), and the drives' current folders ("=C:") are left
// out.
std::map<std::string, std::string> processEnvironment();
// Registers the executable to start when the user logs on, rewriting the entry every time.
// configDir is Config::userConfigDir in production. Failures are ignored by design. On Windows
// the entry is the value "Pelicove" under HKEY_CURRENT_USER's
// Software\Microsoft\Windows\CurrentVersion\Run, the quoted path, and configDir is unused.
void ensureAutoStart(const std::filesystem::path& configDir, const std::filesystem::path& exe);
// Removes the entry ensureAutoStart writes, if there is one. Failures are ignored as well.
void removeAutoStart(const std::filesystem::path& configDir);
// Whether this system's desktop follows the freedesktop.org conventions: the base directories
// (XDG_DATA_HOME, the user's named folders) for the data and save folders, and an autostart
// entry the user may switch off. False on Windows, which keeps its own places and Run value.
bool followsFreedesktop();

}  // namespace pelicove::platform
