// The desktop's folder dialog, shown by a hidden child process. The child keeps one contract on
// every platform: the folder to pre-select and the dialog's description reach it in the
// environment ("PELICOVE_CURRENT_DIR", "PELICOVE_FOLDER_DESC"), never on its command line; it
// writes the chosen folder to standard output as standard Base64 (with padding) of the path's
// UTF-8 bytes, without a line break, and nothing when the user cancels.
//
// On Windows the child is "powershell.exe -NoProfile -STA -Command <fixed script>" showing Windows
// Forms' FolderBrowserDialog (pre-selecting the folder when it exists), hidden and without a
// console window. On Linux it is /bin/sh running a fixed script (no path or text is ever part of
// it) that shows zenity's folder dialog, else kdialog's; with neither installed it fails ("no
// folder dialog: …").
#pragma once

#include <chrono>
#include <string>

#include "base/result.h"
#include "platform/child_process.h"

namespace pelicove::platform {

// The child's standard output, or why it could not run or did not succeed (an exit status other
// than 0, or still open at the limit).
Result<std::string> runFolderPicker(const std::string& current, const std::string& description,
                                    const CommandRunner& run, std::chrono::milliseconds limit);

}  // namespace pelicove::platform
