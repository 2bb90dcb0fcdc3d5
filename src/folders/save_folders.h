// Changing the two save folders from the window (the folder dialog) or the terminal (a typed
// path), with the write test, and keeping the choice in "settings.json".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <filesystem>
#include <functional>

#include "base/mutex.h"
#include "base/result.h"
#include "status/status_board.h"

namespace pelicove {

// The two folders received files go to, and what changing them works with. mu is taken alone,
// never while another part's lock is held.
class Folders {
 public:
  Folders(const std::filesystem::path& folder, StatusBoard& statusBoard)
      : dataDir(folder), board(statusBoard) {}
  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;

  const std::filesystem::path& dataDir;
  StatusBoard& board;
  // The folder dialog: the child's standard output (Base64 of the chosen path, nothing when
  // cancelled), or why it did not run. A stand-in that fails until start-up installs the
  // platform's (platform/folder_picker.h).
  std::function<Result<std::string>(const std::string& current, const std::string& description)>
      folderPicker = [](const std::string&, const std::string&) -> Result<std::string> {
    return fail("no folder dialog in this build");
  };

  // Puts the desktop's autostart entry in place (true) or removes it (false); a stand-in that
  // changes nothing until start-up installs the platform's.
  std::function<void(bool on)> autoStart = [](bool) {};

  Mutex mu;
  std::string saveDir GUARDED_BY(mu);
  std::string autoSaveDir GUARDED_BY(mu);
  // The user's "Start at login" setting.
  bool startAtLogin GUARDED_BY(mu) = true;
};

// The folders as they are now.
std::string manualSaveDir(Folders& a) EXCLUDES(a.mu);
std::string automaticSaveDir(Folders& a) EXCLUDES(a.mu);

// The folder dialog may stay open as long as the user likes, but a child that never ends is
// stopped after this.
inline constexpr std::chrono::hours kFolderPickerLimit{1};

// Writes "settings.json" (two-space indentation, "manualSaveDir" then "automaticSaveDir", no
// trailing line break, mode 0600, atomically) from the folders copied under Folders::mu; the
// file's other keys stay. Writers take turns, so the file always ends with the folders of the
// last change.
Status saveAppSettings(Folders& a) EXCLUDES(a.mu);
// The same for "startAtLogin" alone.
Status saveStartAtLogin(Folders& a) EXCLUDES(a.mu);

// Nothing when dir (cleaned, created with missing parents, mode 0755) takes a new file
// ".pelicove-write-test-<random digits>", which is removed again; else why not ("empty folder"
// for a blank path).
Status validateWritableFolder(const std::string& dir);

// The dialog's standard output: the path; empty when there was none (cancelled; white space and
// a leading byte-order mark are not output); or
// "invalid folder picker response: <the decoder's error>", "folder picker returned invalid
// UTF-8".
Result<std::string> decodeFolderPickerOutput(std::string_view output);

// The folder dialog (Folders::folderPicker) with its output decoded: the chosen path, empty when
// the user cancelled, or why there is none.
Result<std::string> chooseFolder(Folders& a, const std::string& current,
                                 const std::string& description);

// The window's "Choose Folder" buttons, on a thread of their own: manual (false) or automatic
// (true). Reports through the status line: "Transfer in progress" (warn), "Could not choose
// folder" (bad), "Folder is not writable" (bad), "Transfer folder updated" or "iPhone Backup
// folder updated" (good); a cancelled dialog changes and repaints nothing.
void changeSaveFolder(Folders& a, bool automaticFolder) EXCLUDES(a.mu);
// The same with path in place of the dialog's choice (the terminal's "folder" and "autofolder"
// lines): the same tests, status texts and settings write. A path that is not valid UTF-8 or
// holds a NUL character gives "Could not choose folder"; an empty one changes nothing.
void changeSaveFolderTo(Folders& a, bool automaticFolder, const std::string& path) EXCLUDES(a.mu);

}  // namespace pelicove
