// Save folders: the saved folders read at start, the folder dialog's output, and the change of a
// folder with its write test, status texts and settings file.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <optional>
#include <string>

#include "base/codec.h"
#include "base/log.h"
#include "base/utf8_path.h"
#include "folders/save_folders.h"
#include "folders/settings.h"
#include "os_files.h"
#include "status/progress_events.h"
#include "status_fixture.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;

// The folder dialog hands over its path as Base64 of UTF-8 text, so the answers given to the code
// under test are encoded the same way.
std::string b64(std::string_view text) {
  return base64Encode(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The beginning of the name of the file that tests whether a folder takes new files.
std::string probeOf(const std::string& folder) {
  // The rest of the name is left open, so error and log texts that contain it can be compared by
  // their beginning only.
  return utf8Path(fs::path(folder) / ".pelicove-write-test-");
}

// The file as saveAppSettings writes it: two-space indentation, manual first, no final line
// break.
std::string settingsFile(const std::string& manual, const std::string& automatic) {
  // Compared byte for byte with the file. The paths go in unescaped, so pass none that JSON would
  // have to escape; non-ASCII letters stand as plain UTF-8.
  return "{\n  \"manualSaveDir\": \"" + manual + "\",\n  \"automaticSaveDir\": \"" + automatic +
         "\"\n}";
}

TEST(SavedPathUsable, TrimmedTextDecides) {
  struct Case {
    std::string path;
    bool usable;
  };
  // Surrounding spaces do not make a path unusable, but a path with nothing else does. EF BF BD is
  // U+FFFD, the mark left by an earlier failed decoding, and is refused although it is valid
  // UTF-8; a lone FF is refused because it is not.
  const Case cases[] = {
      {"", false},           {" \t\r\n", false},        {"/a", true},
      {" /a ", true},        {"/a\xEF\xBF\xBD", false}, {"/a\xff", false},
      {"/Größe/写真", true},
  };
  for (const auto& c : cases) EXPECT_EQ(savedPathUsable(c.path), c.usable) << c.path;
}

TEST(DecodeFolderPickerOutput, CancelPathOrError) {
  struct Case {
    const char* name;
    std::string output;
    std::string path;   // when it succeeds
    std::string error;  // the beginning of the error, when it fails
  };
  // Cancelling is a success with an empty path, not an error. Reported offsets count from 0: in
  // "Exception calling" the nine letters are 0 to 8 and the space at 9 is the first illegal byte.
  // The last case is valid Base64 whose decoded bytes are not UTF-8, so it passes the first check
  // and fails the second.
  const Case cases[] = {
      {"nothing", "", "", ""},
      {"white space only: cancelled", " \r\n\t ", "", ""},
      {"ASCII path", b64("/home/ana/Photos"), "/home/ana/Photos", ""},
      {"non-ASCII path with a line break after it", b64("/home/ana/Größe 写真 ☃") + "\r\n",
       "/home/ana/Größe 写真 ☃", ""},
      // PowerShell with a UTF-8 console output encoding starts its output with a byte-order mark.
      {"byte-order mark before the Base64", "\xEF\xBB\xBF" + b64("C:\\Users\\Ana\\Größe") + "\r\n",
       "C:\\Users\\Ana\\Größe", ""},
      {"a byte-order mark alone: cancelled", "\xEF\xBB\xBF\r\n", "", ""},
      {"PowerShell's error text", "Exception calling \"ShowDialog\" with \"1\" argument(s)\r\n", "",
       "invalid folder picker response: illegal base64 data at input byte 9"},
      {"not Base64", "%%%", "",
       "invalid folder picker response: illegal base64 data at input byte 0"},
      {"padding missing", "L2E", "", "invalid folder picker response: "},
      {"not UTF-8", b64("/home/\xff"), "", "folder picker returned invalid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decodeFolderPickerOutput(c.output);
    // An empty error marks the cases that must succeed, cancelled ones included.
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, c.path);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
  }
}

TEST(ValidateWritableFolder, CreatesTheFolderAndLeavesNoTestFile) {
  TempDir tmp;
  const fs::path made = tmp.path() / "new" / "deeper";
  // The path ends in "/./", so it has to be cleaned for the folder to come out as "deeper". Both
  // missing levels are created.
  ASSERT_TRUE(validateWritableFolder(utf8Path(made / ".") + "/").ok());
  EXPECT_TRUE(fs::is_directory(made));
  if (kModesKept) {
    EXPECT_EQ(modeOf(made), 0755u);
  }
  // The write test creates a real file in the folder, and that file must be gone again on success.
  EXPECT_TRUE(fs::is_empty(made));

  // A regular file used as a parent folder: nothing can be created below it, so the mkdir step
  // fails.
  writeFile(tmp.path() / "a file", "x");
  struct Case {
    std::string dir;
    std::string error;
  };
  // The explicit length 8 keeps the NUL and the "b" after it; a plain literal would end at
  // "/tmp/a" and test an ordinary path.
  const Case cases[] = {
      {"", "empty folder"},
      {"  \t", "empty folder"},
      {utf8Path(tmp.path() / "a file" / "below"), "mkdir "},
      {std::string("/tmp/a\0b", 8), "folder path holds a NUL character"},
      // A folder no one may create files in, root included.
      {unwritableFolder(), "create " + probeOf(unwritableFolder())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    auto st = validateWritableFolder(c.dir);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.error().starts_with(c.error)) << st.error();
  }
}

// Stands in for the folder dialog: the picker notes what it was asked and returns pickerAnswer as
// it is at the time of the call, so a test sets the answer first and then changes the folder.
class ChangeSaveFolderTest : public StatusFixture {
 protected:
  void SetUp() override {
    // Set before the base SetUp runs, so that logging is on from the start; several tests read the
    // reasons for a failure from the log file.
    options.log = true;
    StatusFixture::SetUp();
    a->folders.folderPicker = [this](const std::string& current, const std::string& description) {
      asked.push_back({current, description});
      return pickerAnswer;
    };
  }

  struct Asked {
    std::string current, description;
  };
  fs::path settingsPath() const { return localDataDir(box.config) / "settings.json"; }
  // Returns a copy made while the lock is held, so the caller can compare it later without holding
  // the mutex.
  std::string folder(bool automatic) {
    std::lock_guard lock(a->folders.mu);
    return automatic ? a->folders.autoSaveDir : a->folders.saveDir;
  }
  std::string log() { return readFile(box.root() / "Logs" / "pelicove.log"); }

  // An empty answer means cancelled, so a test that sets nothing changes no folder.
  Result<std::string> pickerAnswer = std::string();
  std::vector<Asked> asked;
};

TEST_F(ChangeSaveFolderTest, StatusTextsFolderAndFileForEachOutcome) {
  const std::string chosen = utf8Path(tmp.path() / "Größe 写真");
  const std::string manualDescription = "Choose where Pelicove saves selected photos and videos.";
  const std::string autoDescription = "Choose where Pelicove saves Auto Backup photos and videos.";
  struct Case {
    const char* name;
    bool automatic;
    Result<std::string> picker;
    std::string status, kind;  // empty: unchanged ("Starting Pelicove…")
    std::string folder;        // the folder afterwards; empty: unchanged
    bool repainted;
  };
  // The order matters: the manual case expects its chosen folder to be empty, and the automatic
  // case after it creates "auto" inside that same folder. The manual path ends in "/./" and must
  // be stored without it.
  const Case cases[] = {
      {"cancelled", false, std::string(" \n"), "", "", "", false},
      {"picker failed", false, Result<std::string>(fail("/bin/sh: exit status 127")),
       "Could not choose folder", "bad", "", true},
      {"picker answered %%%", true, std::string("%%%"), "Could not choose folder", "bad", "", true},
      {"read-only folder", false, b64(unwritableFolder()), "Folder is not writable", "bad", "",
       true},
      {"manual folder, non-ASCII, cleaned", false, b64(chosen + "/./"), "Transfer folder updated",
       "good", chosen, true},
      {"automatic folder", true, b64(chosen + "/auto"), "iPhone Backup folder updated", "good",
       chosen + "/auto", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a = freshApp();
    a->folders.folderPicker = [this](const std::string& current, const std::string& description) {
      asked.push_back({current, description});
      return pickerAnswer;
    };
    asked.clear();
    // Removed so that the check for a missing file after a failure cannot trip over one saved by
    // an earlier case.
    fs::remove(settingsPath());
    pickerAnswer = c.picker;
    const std::string before = folder(c.automatic);
    const std::string otherBefore = folder(!c.automatic);
    // Reset last, so that only repaints caused by the change itself are counted: one for any new
    // status, none for a cancelled dialog.
    refreshes = 0;

    changeSaveFolder(a->folders, c.automatic);

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].current, before);
    EXPECT_EQ(asked[0].description, c.automatic ? autoDescription : manualDescription);
    EXPECT_EQ(status(), c.status.empty() ? "Starting Pelicove…" : c.status);
    EXPECT_EQ(statusKind(), c.kind.empty() ? "neutral" : c.kind);
    EXPECT_EQ(refreshes.load(), c.repainted ? 1 : 0);
    // Changing one folder must never touch the other, whatever the outcome.
    EXPECT_EQ(folder(!c.automatic), otherBefore);
    if (c.folder.empty()) {
      EXPECT_EQ(folder(c.automatic), before);
      EXPECT_FALSE(fs::exists(settingsPath()));
    } else {
      EXPECT_EQ(folder(c.automatic), c.folder);
      EXPECT_TRUE(fs::is_directory(c.folder));
      EXPECT_TRUE(fs::is_empty(c.folder));  // the write test's file is gone
      // The file always names both folders, so the expected text combines the changed one with the
      // one that kept its value.
      const std::string manual = c.automatic ? otherBefore : c.folder;
      const std::string automatic = c.automatic ? c.folder : otherBefore;
      EXPECT_EQ(readFile(settingsPath()), settingsFile(manual, automatic));
      if (kModesKept) {
        // Readable and writable by the owner only.
        EXPECT_EQ(modeOf(settingsPath()), 0600u);
      }
    }
  }
  // Failures say why in the log, under the status they set.
  EXPECT_NE(log().find("Could not choose folder: /bin/sh: exit status 127"), std::string::npos);
  // Only the beginning is compared here; the decoder's own message follows it.
  EXPECT_NE(log().find("Could not choose folder: invalid folder picker response: "),
            std::string::npos);
  EXPECT_NE(log().find("Folder is not writable: create " + probeOf(unwritableFolder())),
            std::string::npos);
}

TEST_F(ChangeSaveFolderTest, AReadOnlyFolderLeavesSettingAndFileUnchanged) {
  // A successful change comes first, so that "unchanged" means this folder and not the default. A
  // failure that reset the setting would otherwise go unnoticed.
  const std::string first = utf8Path(tmp.path() / "first");
  pickerAnswer = b64(first);
  changeSaveFolder(a->folders, false);
  ASSERT_EQ(status(), "Transfer folder updated");
  const std::string file = readFile(settingsPath());
  ASSERT_EQ(file, settingsFile(first, utf8Path(box.autoSaveDir())));

  std::vector<std::string> readOnly = {unwritableFolder()};
#ifndef _WIN32
  if (::geteuid() != 0) {  // permissions bind everyone but root
    const fs::path locked = tmp.path() / "locked";
    fs::create_directories(locked);
    // Mode 0500: the folder can be listed and entered, but no file can be created in it. It exists
    // already, so the write test is what must fail, not the creation of the folder.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    readOnly.push_back(utf8Path(locked));
  }
#endif
  for (const auto& dir : readOnly) {
    SCOPED_TRACE(dir);
    pickerAnswer = b64(dir);
    changeSaveFolder(a->folders, false);
    EXPECT_EQ(status(), "Folder is not writable");
    EXPECT_EQ(statusKind(), "bad");
    EXPECT_EQ(folder(false), first);
    EXPECT_EQ(readFile(settingsPath()), file);
  }
}

TEST_F(ChangeSaveFolderTest, AnActiveTransferHoldsBothFoldersBeforeTheDialogOpens) {
  startReceiving(a->board, ReceiveMode::Direct, manual("t-000001", {1000}));
  // Both folders are held, although the running transfer is a direct one.
  for (bool automatic : {false, true}) {
    SCOPED_TRACE(automatic);
    // A usable answer, so that a check made too late would show up as a changed folder.
    pickerAnswer = b64(utf8Path(tmp.path() / "elsewhere"));
    // Starting the transfer may have repainted already; only the refusal's single repaint is to be
    // counted.
    refreshes = 0;
    changeSaveFolder(a->folders, automatic);
    EXPECT_TRUE(asked.empty());  // no dialog
    EXPECT_EQ(status(), "Transfer in progress");
    EXPECT_EQ(statusKind(), "warn");
    EXPECT_EQ(refreshes.load(), 1);
    EXPECT_EQ(folder(automatic), utf8Path(automatic ? box.autoSaveDir() : box.saveDir()));
    EXPECT_FALSE(fs::exists(settingsPath()));
  }
}

TEST_F(ChangeSaveFolderTest, ASettingsFileThatCannotBeWrittenIsLoggedAndTheFolderHolds) {
  // A rename cannot put a file in the place of a directory, so saving fails at its rename step.
  fs::create_directories(settingsPath());  // a folder in the file's place
  const std::string chosen = utf8Path(tmp.path() / "chosen");
  pickerAnswer = b64(chosen);
  changeSaveFolder(a->folders, true);
  // The status reports success because the new folder is in use; the failed save appears only in
  // the log.
  EXPECT_EQ(status(), "iPhone Backup folder updated");
  EXPECT_EQ(folder(true), chosen);
  EXPECT_NE(log().find("save settings: rename "), std::string::npos) << log();
}

TEST_F(ChangeSaveFolderTest, TypedFoldersTakeTheSameChecksWithoutADialog) {
  const std::string typed = utf8Path(tmp.path() / "typed" / "Fotos ü");
  struct Case {
    const char* name;
    std::string path;
    std::string status;
  };
  // All cases run on one app, so their order counts: the blank path must come first, while the
  // status is still the starting one, and the usable path last, as the checks after the loop look
  // at its result.
  const Case cases[] = {
      {"blank: nothing happens", "", "Starting Pelicove…"},
      {"not UTF-8", "/tmp/\xff", "Could not choose folder"},
      {"NUL inside", std::string("/tmp/a\0b", 8), "Could not choose folder"},
      {"cannot be written", unwritableFolder(), "Folder is not writable"},
      {"usable", typed + "/", "Transfer folder updated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    changeSaveFolderTo(a->folders, false, c.path);
    EXPECT_EQ(status(), c.status);
  }
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(folder(false), typed);
  EXPECT_EQ(readFile(settingsPath()), settingsFile(typed, utf8Path(box.autoSaveDir())));
}

}  // namespace
}  // namespace pelicove::testing
