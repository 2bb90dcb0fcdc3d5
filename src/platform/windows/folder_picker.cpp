// The folder dialog is Windows Forms' FolderBrowserDialog in a hidden PowerShell: the script is
// fixed text that reads the folder and the description from its environment, so no path ever
// becomes part of what PowerShell parses.
#include "platform/folder_picker.h"

namespace pelicove::platform {
namespace {

// The dialog needs a single-threaded apartment (-STA). Test-Path throws on an empty path, so an
// unset folder pre-selects nothing. A top-most owner keeps the dialog in front of the receiver's
// window, which started it. Base64 keeps the path whole whatever code page the console has.
constexpr const char* kScript =
    "$ErrorActionPreference = 'Stop'; "
    "Add-Type -AssemblyName System.Windows.Forms; "
    "$dialog = New-Object System.Windows.Forms.FolderBrowserDialog; "
    "$dialog.Description = [string]$env:PELICOVE_FOLDER_DESC; "
    "$dialog.ShowNewFolderButton = $true; "
    "$current = [string]$env:PELICOVE_CURRENT_DIR; "
    "if ($current -and (Test-Path -LiteralPath $current -PathType Container)) "
    "{ $dialog.SelectedPath = $current }; "
    "$owner = New-Object System.Windows.Forms.Form; "
    "$owner.TopMost = $true; "
    "$answer = $dialog.ShowDialog($owner); "
    "$owner.Dispose(); "
    "if ($answer -eq [System.Windows.Forms.DialogResult]::OK) "
    "{ [Console]::Out.Write([Convert]::ToBase64String("
    "[Text.Encoding]::UTF8.GetBytes($dialog.SelectedPath))) }";

}  // namespace

Result<std::string> runFolderPicker(const std::string& current, const std::string& description,
                                    const CommandRunner& run, std::chrono::milliseconds limit) {
  ChildRequest request{{"powershell.exe", "-NoProfile", "-STA", "-Command", kScript},
                       {"PELICOVE_CURRENT_DIR=" + current, "PELICOVE_FOLDER_DESC=" + description},
                       limit};
  const ChildResult result = run(request);
  if (auto st = childStatus(request, result); !st) return st.takeError();
  return result.out;
}

}  // namespace pelicove::platform
