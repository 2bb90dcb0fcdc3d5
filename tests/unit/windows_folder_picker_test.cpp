// The folder dialog as PowerShell is asked for it, with recorded output in place of a dialog:
// what is run (the folder and the description only in the environment), and how the window's
// folder change reads what PowerShell prints.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/codec.h"
#include "base/utf8_path.h"
#include "child_results.h"
#include "folders/save_folders.h"
#include "platform/folder_picker.h"
#include "status_fixture.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChildRequest;
using platform::ChildResult;

// What FolderBrowserDialog's script writes for a chosen folder.
std::string b64(std::string_view text) {
  return base64Encode(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Records each request and answers with the canned result.
struct Recorder {
  ChildResult answer;
  std::vector<ChildRequest> seen;
  platform::CommandRunner runner() {
    return [this](const ChildRequest& r) {
      seen.push_back(r);
      return answer;
    };
  }
};

TEST(WindowsFolderPicker, PowerShellGetsTheFolderAndDescriptionOnlyInItsEnvironment) {
  struct Case {
    const char* name;
    std::string current, description;
  };
  const Case cases[] = {
      {"plain", "C:\\Users\\Ana\\Pictures\\Pelicove",
       "Choose where Pelicove saves selected photos and videos."},
      {"quotes and PowerShell's specials", "C:\\Users\\O'Brien\\‘a’ $env:TEMP `n \"x\" ; & |",
       "it's ‚quoted‛ $(calc)"},
      {"non-ASCII", "D:\\Fotos\\Größe 写真 ☃", "Wählen Sie den Ordner"},
      {"empty folder", "", "Choose where Pelicove saves Auto Backup photos and videos."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder run{exited(0, ""), {}};
    auto r = platform::runFolderPicker(c.current, c.description, run.runner(), 1h);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(run.seen.size(), 1u);
    const ChildRequest& req = run.seen[0];
    ASSERT_EQ(req.argv.size(), 5u);
    EXPECT_EQ(req.argv[0], "powershell.exe");
    EXPECT_EQ(req.argv[1], "-NoProfile");
    EXPECT_EQ(req.argv[2], "-STA");
    EXPECT_EQ(req.argv[3], "-Command");
    EXPECT_EQ(req.limit, 1h);
    EXPECT_EQ(req.environment, (std::vector<std::string>{"PELICOVE_CURRENT_DIR=" + c.current,
                                                         "PELICOVE_FOLDER_DESC=" + c.description}));
    const std::string& script = req.argv[4];
    if (!c.current.empty()) {
      EXPECT_EQ(script.find(c.current), std::string::npos);
    }
    EXPECT_EQ(script.find(c.description), std::string::npos);
    EXPECT_EQ(script.find_first_of("\r\n\""), std::string::npos) << script;
    for (const char* part :
         {"Add-Type -AssemblyName System.Windows.Forms", "System.Windows.Forms.FolderBrowserDialog",
          "$env:PELICOVE_FOLDER_DESC", "$env:PELICOVE_CURRENT_DIR", "Test-Path -LiteralPath",
          "ShowNewFolderButton = $true", "[System.Windows.Forms.DialogResult]::OK",
          "[Console]::Out.Write([Convert]::ToBase64String([Text.Encoding]::UTF8.GetBytes("}) {
      EXPECT_NE(script.find(part), std::string::npos) << part;
    }
  }
}

TEST(WindowsFolderPicker, OutputOnlyFromARunThatSucceeded) {
  struct Case {
    const char* name;
    ChildResult result;
    std::string out;    // when it succeeds
    std::string error;  // when it fails
  };
  const Case cases[] = {
      {"chosen", exited(0, "QzpcUGhvdG9z"), "QzpcUGhvdG9z", ""},
      {"cancelled", exited(0, ""), "", ""},
      {"Windows Forms missing",
       exited(1, "",
              "Add-Type : Cannot add type. The assembly 'System.Windows.Forms' could not be "
              "found.\r\nAt line:1 char:35\r\n"),
       "",
       "powershell.exe: exit status 1 (Add-Type : Cannot add type. The assembly "
       "'System.Windows.Forms' could not be found.)"},
      {"no PowerShell", ended(ChildResult::End::NotFound), "", "powershell.exe: not found"},
      {"open past the limit", ended(ChildResult::End::TimedOut), "",
       "powershell.exe: timed out after 3600 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder run{c.result, {}};
    auto r = platform::runFolderPicker("C:\\x", "d", run.runner(), 1h);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// The window's button with the Windows dialog behind it, PowerShell's output recorded.
class WindowsChangeSaveFolderTest : public StatusFixture {
 protected:
  std::string folder() {
    std::lock_guard lock(a->folders.mu);
    return a->folders.saveDir;
  }
  Recorder run{exited(0, ""), {}};
};

TEST_F(WindowsChangeSaveFolderTest, WhatPowerShellPrintsDecidesTheFolderAndStatus) {
  const std::string chosen = utf8Path(tmp.path() / "Größe 写真 O'Brien");
  struct Case {
    const char* name;
    ChildResult result;
    std::string status;  // empty: unchanged
    bool changed;
  };
  const Case cases[] = {
      {"chosen", exited(0, b64(chosen)), "Transfer folder updated", true},
      {"chosen, a line end after it", exited(0, b64(chosen) + "\r\n"), "Transfer folder updated",
       true},
      {"chosen, a byte-order mark first", exited(0, "\xEF\xBB\xBF" + b64(chosen)),
       "Transfer folder updated", true},
      {"cancelled", exited(0, ""), "", false},
      {"cancelled, a byte-order mark and a line end", exited(0, "\xEF\xBB\xBF\r\n"), "", false},
      {"an error printed on standard output",
       exited(0,
              "Exception calling \"ShowDialog\" with \"1\" argument(s): \"Error creating "
              "window handle.\"\r\n"),
       "Could not choose folder", false},
      {"PowerShell failed", exited(1, "", "ShowDialog : Error creating window handle.\r\n"),
       "Could not choose folder", false},
      {"no PowerShell", ended(ChildResult::End::NotFound), "Could not choose folder", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a = freshApp();
    a->folders.folderPicker = [this](const std::string& current, const std::string& description) {
      return platform::runFolderPicker(current, description, run.runner(), kFolderPickerLimit);
    };
    run.answer = c.result;
    run.seen.clear();
    const std::string before = folder();

    changeSaveFolder(a->folders, false);

    ASSERT_EQ(run.seen.size(), 1u);
    EXPECT_EQ(run.seen[0].environment,
              (std::vector<std::string>{
                  "PELICOVE_CURRENT_DIR=" + before,
                  "PELICOVE_FOLDER_DESC=Choose where Pelicove saves selected photos and videos."}));
    EXPECT_EQ(status(), c.status.empty() ? "Starting Pelicove…" : c.status);
    EXPECT_EQ(folder(), c.changed ? chosen : before);
    if (c.changed) {
      EXPECT_TRUE(fs::is_directory(pathFromUtf8(chosen)));
    }
  }
}

}  // namespace
}  // namespace pelicove::testing
#endif
