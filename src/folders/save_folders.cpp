#include "folders/save_folders.h"

#include <functional>

#include "base/codec.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "folders/settings.h"
#include "platform/files.h"
#include "platform/random.h"
#include "status/transfer_tasks.h"

namespace pelicove {
namespace {

using Chooser =
    std::function<Result<std::string>(const std::string& current, const std::string& description)>;

// Held from the copy of the folders to the end of the write: a slower writer never puts older
// folders over a newer change. Taken before Folders::mu.
Mutex settingsWriteMu;

constexpr const char* kManualDescription =
    "Choose where Pelicove saves selected photos and videos.";
constexpr const char* kAutomaticDescription =
    "Choose where Pelicove saves Auto Backup photos and videos.";

// The caller holds settingsWriteMu: the read and the write are one change.
Status writeSettingsChange(const std::filesystem::path& dataDir, const SettingsChange& change) {
  const auto path = dataDir / "settings.json";
  auto existing = platform::readFileIfPresent(path);
  // A file that cannot be read is written afresh, as a malformed one is.
  const std::string before = existing && *existing ? **existing : std::string();
  return platform::atomicWriteFile(path, mergeAppSettings(before, change), 0600);
}

std::string randomDigits() {
  uint64_t n = 0;
  auto bytes = platform::randomBytes(sizeof n);
  if (bytes) {
    for (uint8_t b : *bytes) n = (n << 8) | b;
  } else {
    n = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return std::to_string(n);
}

// Everything around the choice: the busy test before it, the write test and the settings after.
void changeSaveFolderWith(Folders& a, bool automaticFolder, const Chooser& choose) {
  std::string current;
  bool busy = false;
  {
    MutexLock lock(a.board.mu);
    busy = activeTransferCountLocked(a.board) > 0;
    if (busy) {
      a.board.status = "Transfer in progress";
      a.board.statusKind = "warn";
    }
  }
  if (busy) {
    refresh(a.board);
    return;
  }
  {
    MutexLock lock(a.mu);
    current = automaticFolder ? a.autoSaveDir : a.saveDir;
  }
  // The dialog may stay open for as long as the user likes: no lock meanwhile.
  auto chosen = choose(current, automaticFolder ? kAutomaticDescription : kManualDescription);
  if (!chosen) {
    setFailureStatus(a.board, "Could not choose folder", "bad", chosen.error());
    return;
  }
  if (chosen->empty()) return;  // cancelled: nothing changes, nothing is shown
  const std::string folder = cleanPath(*chosen);
  if (auto st = validateWritableFolder(folder); !st) {
    setFailureStatus(a.board, "Folder is not writable", "bad", st.error());
    return;
  }
  {
    MutexLock lock(a.mu);
    (automaticFolder ? a.autoSaveDir : a.saveDir) = folder;
  }
  // The new folder holds for this run even when it cannot be kept.
  if (auto st = saveAppSettings(a); !st) logf("save settings: %s", st.error().c_str());
  setStatus(a.board, automaticFolder ? "iPhone Backup folder updated" : "Transfer folder updated",
            "good");
}

}  // namespace

std::string manualSaveDir(Folders& a) {
  MutexLock lock(a.mu);
  return a.saveDir;
}

std::string automaticSaveDir(Folders& a) {
  MutexLock lock(a.mu);
  return a.autoSaveDir;
}

Status saveAppSettings(Folders& a) {
  MutexLock turn(settingsWriteMu);
  appSettings settings;
  {
    MutexLock lock(a.mu);
    settings.manualSaveDir = a.saveDir;
    settings.automaticSaveDir = a.autoSaveDir;
  }
  return writeSettingsChange(a.dataDir, SettingsChange{.folders = settings, .startAtLogin = {}});
}

Status saveStartAtLogin(Folders& a) {
  MutexLock turn(settingsWriteMu);
  bool on = true;
  {
    MutexLock lock(a.mu);
    on = a.startAtLogin;
  }
  return writeSettingsChange(a.dataDir, SettingsChange{.folders = {}, .startAtLogin = on});
}

Status validateWritableFolder(const std::string& dir) {
  if (trimSpace(dir).empty()) return fail("empty folder");
  // The system would read the path only up to the NUL: another folder than the one named.
  if (dir.find('\0') != std::string::npos) return fail("folder path holds a NUL character");
  const std::filesystem::path folder = pathFromUtf8(cleanPath(dir));
  if (auto st = platform::makeDirs(folder, 0755); !st) return st;
  const auto probe = folder / (".pelicove-write-test-" + randomDigits());
  if (auto st = platform::createNewFile(probe, 0600); !st) return st;
  (void)platform::removeFile(probe);
  return {};
}

Result<std::string> decodeFolderPickerOutput(std::string_view output) {
  const std::string_view text = trimOutput(output);
  if (text.empty()) return std::string();
  auto bytes = base64Decode(text);
  if (!bytes) return fail("invalid folder picker response: " + bytes.error());
  std::string path(bytes->begin(), bytes->end());
  if (!validUTF8(path)) return fail("folder picker returned invalid UTF-8");
  return path;
}

Result<std::string> chooseFolder(Folders& a, const std::string& current,
                                 const std::string& description) {
  auto output = a.folderPicker(current, description);
  if (!output) return output.takeError();
  return decodeFolderPickerOutput(*output);
}

void changeSaveFolder(Folders& a, bool automaticFolder) {
  changeSaveFolderWith(a, automaticFolder,
                       [&a](const std::string& current, const std::string& description) {
                         return chooseFolder(a, current, description);
                       });
}

void changeSaveFolderTo(Folders& a, bool automaticFolder, const std::string& path) {
  changeSaveFolderWith(a, automaticFolder,
                       [&path](const std::string&, const std::string&) -> Result<std::string> {
                         if (!validUTF8(path)) return fail("folder path is not valid UTF-8");
                         if (path.find('\0') != std::string::npos) {
                           return fail("folder path holds a NUL character");
                         }
                         return path;
                       });
}

}  // namespace pelicove
