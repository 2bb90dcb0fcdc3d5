// Changing the two save folders from the window (the folder dialog) or the terminal (a typed
// path), with the write test, and keeping the choice in "settings.json".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/result.h"

namespace pelicove {

// The folder dialog may stay open as long as the user likes, but a child that never ends is
// stopped after this.
inline constexpr std::chrono::hours kFolderPickerLimit{1};

// Writes "settings.json" (two-space indentation, "manualSaveDir" then "automaticSaveDir", no
// trailing line break, mode 0600, atomically) from the folders copied under App::mu. Writers
// take turns, so the file always ends with the folders of the last change.
Status saveAppSettings(App& a) EXCLUDES(a.mu);

// Nothing when dir (cleaned, created with missing parents, mode 0755) takes a new file
// ".pelicove-write-test-<random digits>", which is removed again; else why not ("empty folder"
// for a blank path).
Status validateWritableFolder(const std::string& dir);

// The dialog's standard output: the path; empty when there was none (cancelled); or
// "invalid folder picker response: <the decoder's error>", "folder picker returned invalid
// UTF-8".
Result<std::string> decodeFolderPickerOutput(std::string_view output);

// The folder dialog (App::folderPicker) with its output decoded: the chosen path, empty when the
// user cancelled, or why there is none.
Result<std::string> chooseFolder(App& a, const std::string& current,
                                 const std::string& description);

// The window's "Choose Folder" buttons, on a thread of their own: manual (false) or automatic
// (true). Reports through the status line: "Transfer in progress" (warn), "Could not choose
// folder" (bad), "Folder is not writable" (bad), "Transfer folder updated" or "iPhone Backup
// folder updated" (good); a cancelled dialog changes and repaints nothing.
void changeSaveFolder(App& a, bool automaticFolder) EXCLUDES(a.mu);
// The same with path in place of the dialog's choice (the terminal's "folder" and "autofolder"
// lines): the same tests, status texts and settings write. A path that is not valid UTF-8 or
// holds a NUL character gives "Could not choose folder"; an empty one changes nothing.
void changeSaveFolderTo(App& a, bool automaticFolder, const std::string& path) EXCLUDES(a.mu);

}  // namespace pelicove
