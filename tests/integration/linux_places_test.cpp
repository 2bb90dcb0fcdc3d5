// The desktop's own places on Linux: the data folder in the data home and an earlier AppData
// folder moved there once, the save folder in the user's pictures folder, and the autostart entry
// that follows the "Start at login" setting across starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <map>
#include <thread>

#include "app/data_dir_move.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "base/log.h"
#include "base/utf8_path.h"
#include "folders/settings.h"
#include "folders/start_at_login.h"
#include "platform/instance_lock.h"
#include "stream/listener.h"
#include "test_support.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;

// Every folder and file under root with its content and permission bits.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Keys are relative to the root, so snapshots of two different folders can be compared
    // directly.
    const std::string rel = e.path().lexically_relative(root).string();
    struct stat st {};
    // lstat describes a link itself, where stat would follow it to its target.
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. The number is written in
    // decimal, so mode 0600 appears as "384".
    const std::string mode = std::to_string(st.st_mode & 07777);
    // Links are tested first because is_directory and is_regular_file follow them: a link to a
    // folder would otherwise be recorded as a folder. A fifo or a socket matches no branch and
    // gets no entry.
    if (e.is_symlink()) {
      out[rel] = "link " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[rel] = "dir " + mode;
    } else if (e.is_regular_file()) {
      out[rel] = mode + " " + readFile(e.path());
    }
  }
  return out;
}

// Each row gives an environment and the three folders expected from it. A relative XDG value is
// passed over as if unset, so "data" leads to .local/share under the home folder. An earlier
// folder is named only where the desktop's own places are in use and LOCALAPPDATA does not decide.
TEST(LinuxPlaces, DataAndSaveFoldersFromTheEnvironment) {
  TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path bilder = tmp.path() / "bilder-config";
  writeFile(bilder / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  const fs::path broken = tmp.path() / "broken-config";
  // The quoted value is broken by a newline, and an invalid UTF-8 byte, a control byte and a line
  // without a key follow. The reader must fall back to Pictures and not take a part of the value.
  writeFile(broken / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bil\nder\xff\"\x01\"\n=");
  const std::string h = utf8Path(home);
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool freedesktop;
    std::string dataDir, saveFolder, earlier;  // earlier: "" for none
  } cases[] = {
      {"nothing set",
       {},
       true,
       h + "/.local/share/pelicove",
       h + "/Pictures/Pelicove",
       h + "/AppData/Local/Pelicove"},
      {"XDG_DATA_HOME",
       {{"XDG_DATA_HOME", "/srv/data"}},
       true,
       "/srv/data/pelicove",
       h + "/Pictures/Pelicove",
       h + "/AppData/Local/Pelicove"},
      {"relative XDG_DATA_HOME",
       {{"XDG_DATA_HOME", "data"}},
       true,
       h + "/.local/share/pelicove",
       h + "/Pictures/Pelicove",
       h + "/AppData/Local/Pelicove"},
      {"LOCALAPPDATA wins",
       {{"LOCALAPPDATA", "/win/local"}, {"XDG_DATA_HOME", "/srv/data"}},
       true,
       "/win/local/Pelicove",
       h + "/Pictures/Pelicove",
       ""},
      {"empty LOCALAPPDATA",
       {{"LOCALAPPDATA", ""}},
       true,
       h + "/.local/share/pelicove",
       h + "/Pictures/Pelicove",
       h + "/AppData/Local/Pelicove"},
      {"localised pictures folder",
       {{"XDG_CONFIG_HOME", utf8Path(bilder)}},
       true,
       h + "/.local/share/pelicove",
       h + "/Bilder/Pelicove",
       h + "/AppData/Local/Pelicove"},
      {"the file wins over XDG_PICTURES_DIR",
       {{"XDG_CONFIG_HOME", utf8Path(bilder)}, {"XDG_PICTURES_DIR", "/srv/pics"}},
       true,
       h + "/.local/share/pelicove",
       h + "/Bilder/Pelicove",
       h + "/AppData/Local/Pelicove"},
      {"XDG_PICTURES_DIR without a file",
       {{"XDG_PICTURES_DIR", "/srv/pics"}},
       true,
       h + "/.local/share/pelicove",
       "/srv/pics/Pelicove",
       h + "/AppData/Local/Pelicove"},
      {"relative XDG_PICTURES_DIR",
       {{"XDG_PICTURES_DIR", "pics"}},
       true,
       h + "/.local/share/pelicove",
       h + "/Pictures/Pelicove",
       h + "/AppData/Local/Pelicove"},
      {"malformed user-dirs.dirs",
       {{"XDG_CONFIG_HOME", utf8Path(broken)}},
       true,
       h + "/.local/share/pelicove",
       h + "/Pictures/Pelicove",
       h + "/AppData/Local/Pelicove"},
      {"Windows keeps its places",
       {{"XDG_CONFIG_HOME", utf8Path(bilder)}, {"XDG_DATA_HOME", "/srv/data"}},
       false,
       h + "/AppData/Local/Pelicove",
       h + "/Pictures/Pelicove",
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // HOME is the same for every row, and is added here because its value is known only at run
    // time.
    c.env["HOME"] = h;
    const Config config = Config::fromEnvironment(c.env, c.freedesktop);
    EXPECT_EQ(localDataDir(config), fs::path(c.dataDir));
    EXPECT_EQ(defaultSaveFolder(config), fs::path(c.saveFolder));
    EXPECT_EQ(earlierDataDir(config), fs::path(c.earlier));
    // The login choice depends on the desktop flag alone, whatever the environment holds.
    EXPECT_EQ(config.startAtLoginChoice, c.freedesktop);
  }
}

class DataDirMoveTest : public ::testing::Test {
 protected:
  // Builds an earlier data folder with the things a move could lose: narrow permissions, nested
  // files, an empty folder and a link. The move test also calls this itself to begin each row
  // afresh.
  void SetUp() override {
    writeFile(earlier / "receiver.key", "key bytes");
    // Permissions are narrowed explicitly, so that a copy which falls back to the default mode
    // shows in the snapshot.
    fs::permissions(earlier / "receiver.key", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(earlier, fs::perms::owner_all);
    writeFile(earlier / "Transfers" / "t-000001" / "state.json", "{}");
    // Larger than the copy's block, and not a whole number of blocks.
    std::string big(1024 * 1024 + 17, '\0');
    // i * 7 alone would repeat every 256 bytes, so the second term shifts the pattern by one every
    // 4096 bytes: byte 0 is 0 and byte 4096 is 1. A block that is dropped or written in the wrong
    // place therefore changes the content.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    writeFile(earlier / "Transfers" / "t-000001" / "f.part", big);
    fs::create_directories(earlier / "AutoTransfer");
    // The link is relative, so it still points inside the folder after the move. The snapshot
    // compares its target text.
    fs::create_symlink("Transfers/t-000001", earlier / "latest");
    // A running receiver's socket is no data: left out of a copy.
    ASSERT_EQ(::mkfifo((earlier / "receiver.sock").c_str(), 0600), 0);
    before = snapshot(earlier);
    before.erase("receiver.sock");
  }

  // Reports a different file system without touching anything, which sends the move down its
  // copying path on a machine with a single file system.
  static platform::FolderRename crossDevice(const fs::path&, const fs::path&) {
    return {.moved = false, .crossDevice = true, .problem = "rename: invalid cross-device link"};
  }

  // Declared before the two paths because their initialisers call tmp.path(), and members are
  // initialised in the order of declaration.
  TempDir tmp;
  fs::path earlier = tmp.path() / "home" / "AppData" / "Local" / "Pelicove";
  fs::path dataDir = tmp.path() / "share" / "pelicove";
  std::map<std::string, std::string> before;
};

// The outcomes fall into two groups. After Moved or Copied the earlier folder is gone and the new
// one equals it; after any other outcome the earlier folder is intact, and the new one is either
// absent or unchanged.
TEST_F(DataDirMoveTest, MovesOnceAndNeverOverAnotherFolder) {
  struct Case {
    const char* name;
    // Operations left unset keep their defaults, so a row replaces only the step it wants to
    // influence.
    FolderMoveOps ops;
    bool newExists = false;
    bool heldByReceiver = false;
    DataDirMove want;
    const char* logStart;
  } cases[] = {
      {"one file system", {}, false, false, DataDirMove::Moved, "data folder moved from "},
      {"another file system",
       {.rename = crossDevice},
       false,
       false,
       DataDirMove::Copied,
       "data folder copied from "},
      {"the copy fails",
       {.rename = crossDevice,
        .copy =
            [](const fs::path& from, const fs::path& to) {
              // Some of it made it before the failure.
              fs::create_directories(to);
              // Leaves a partial copy behind, so the row also checks that the unfinished folder is
              // cleared away after the failure.
              writeFile(to / "receiver.key", readFile(from / "receiver.key"));
              return Status(fail("write: no space left on device"));
            }},
       false,
       false,
       DataDirMove::Failed,
       "earlier data folder "},
      {"the rename fails otherwise",
       {.rename =
            [](const fs::path&, const fs::path&) {
              // This failure is not about file systems, so it must end as Failed without a copy
              // being tried.
              return platform::FolderRename{
                  .moved = false, .crossDevice = false, .problem = "rename: permission denied"};
            }},
       false,
       false,
       DataDirMove::Failed,
       "earlier data folder "},
      {"a new folder exists", {}, true, false, DataDirMove::LeftInPlace, "earlier data folder "},
      {"an earlier build runs with it",
       {},
       false,
       true,
       DataDirMove::HeldElsewhere,
       "earlier data folder "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A row may have moved the earlier folder, so everything is removed and built again. mkfifo
    // also fails on a path that already exists.
    fs::remove_all(tmp.path());
    SetUp();
    if (c.newExists) writeFile(dataDir / "receiver.key", "the new key");
    std::unique_ptr<platform::InstanceLock> running;
    // The lock is held until the end of the row, as a running receiver would hold it. In the other
    // rows the pointer stays null.
    if (c.heldByReceiver) running = platform::lockInstance(instanceLockPath(earlier)).lock;
    const auto newBefore = c.newExists ? snapshot(dataDir) : std::map<std::string, std::string>();

    const DataDirMoveResult r = moveEarlierDataDir(earlier, dataDir, c.ops);
    EXPECT_EQ(r.outcome, c.want);
    // Fatal, because the next line reads the first entry.
    ASSERT_FALSE(r.log.empty());
    EXPECT_TRUE(r.log[0].starts_with(c.logStart)) << r.log[0];
    fs::path staging = dataDir;
    // += appends to the last path component, giving "pelicove.moving" beside the data folder,
    // where / would name something inside it.
    staging += ".moving";
    EXPECT_FALSE(fs::exists(staging));

    if (c.want == DataDirMove::Moved || c.want == DataDirMove::Copied) {
      EXPECT_FALSE(fs::exists(earlier));
      auto after = snapshot(dataDir);
      // The move took the earlier folder's lock; the file comes along.
      after.erase("receiver.lock");
      after.erase("receiver.sock");
      EXPECT_EQ(after, before);
    } else {
      auto after = snapshot(earlier);
      // An attempt may leave its lock file in the earlier folder, and that does not count as a
      // change to the data.
      after.erase("receiver.lock");
      after.erase("receiver.sock");
      EXPECT_EQ(after, before);
      if (c.newExists) {
        EXPECT_EQ(snapshot(dataDir), newBefore);
      } else {
        // A failed or refused move must not leave a new folder, since the LeftInPlace row shows
        // that an existing one stops later moves.
        EXPECT_FALSE(fs::exists(dataDir));
      }
    }
  }
  // A missing earlier folder is the normal case for a new user and counts as nothing to do, not as
  // a failure.
  EXPECT_EQ(moveEarlierDataDir(tmp.path() / "none", dataDir).outcome, DataDirMove::Nothing);
}

// Two starts at the same moment: one moves, the other sees the earlier folder taken and
// touches nothing.
TEST_F(DataDirMoveTest, TwoStartsAtOnceMoveOnce) {
  // `entered` tells the test that the first start has reached its rename, and `go` lets that
  // rename continue. Between the two the first start is held in the middle of its move.
  std::promise<void> entered, go;
  auto goFuture = go.get_future().share();
  FolderMoveOps slow{.rename = [&](const fs::path& from, const fs::path& to) {
    // A promise can be fulfilled only once, so this operation is good for a single rename call.
    entered.set_value();
    goFuture.wait();
    return platform::renameFolderNoReplace(from, to);
  }};
  auto first =
      std::async(std::launch::async, [&] { return moveEarlierDataDir(earlier, dataDir, slow); });
  // Without this wait the second start could run first and do the move itself.
  entered.get_future().wait();
  const DataDirMoveResult second = moveEarlierDataDir(earlier, dataDir);
  go.set_value();
  EXPECT_EQ(second.outcome, DataDirMove::HeldElsewhere);
  // get() also waits for the first move to finish, so the checks on the folders below see the
  // final state.
  EXPECT_EQ(first.get().outcome, DataDirMove::Moved);
  EXPECT_FALSE(fs::exists(earlier));
  auto after = snapshot(dataDir);
  after.erase("receiver.lock");
  after.erase("receiver.sock");
  EXPECT_EQ(after, before);
  // Once it has moved, another start finds nothing to do.
  EXPECT_EQ(moveEarlierDataDir(earlier, dataDir).outcome, DataDirMove::Nothing);
}

// Starts whole receivers one after another in a temporary home, with the desktop's places and the
// login choice switched on.
class LinuxStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg = loopbackConfig(tmp.path());
    // A set localAppData would win over the data home, so it is cleared to make the desktop's own
    // folder apply.
    cfg.localAppData.clear();
    cfg.dataHome = tmp.path() / "share";
    cfg.startAtLoginChoice = true;
  }

  // Gives null both when the start fails and when it succeeds without a receiver because another
  // one holds the folder. Only the first is reported here, so callers check the pointer.
  std::unique_ptr<App> start(const Config& config) {
    auto started = startReceiver(config);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    return started.ok() ? std::move(started).value() : nullptr;
  }
  void stop(App& a) {
    // The network is stopped before logging is reset, so that its threads can still log while they
    // finish.
    stopNetwork(a.stream, std::chrono::seconds(10));
    resetLogging();
  }
  fs::path entry() const { return cfg.userConfigDir / "autostart" / "pelicove.desktop"; }

  TempDir tmp;
  Config cfg;
};

// An earlier build's receiver: its device key (and with it every pairing) is the one the next
// start has in the desktop's place; while it still runs, a new start leaves both folders alone.
TEST_F(LinuxStartTest, TheEarlierDataFolderMovesWithItsKey) {
  Config earlierBuild = cfg;
  // Without a data home the configuration resolves to the AppData folder, as an earlier build's
  // would. The assertion below confirms that this is the folder the new configuration looks for.
  earlierBuild.dataHome.clear();
  const fs::path earlier = localDataDir(earlierBuild);
  ASSERT_EQ(earlier, earlierDataDir(cfg));
  auto old = start(earlierBuild);
  ASSERT_TRUE(old);
  // Copied out, since the receiver it belongs to is destroyed before the comparison.
  const auto publicKey = old->priv.publicKey;

  auto refused = startReceiver(cfg);
  ASSERT_TRUE(refused.ok()) << refused.error();
  // A folder in use is not an error: the result is ok but holds no receiver.
  EXPECT_FALSE(*refused);
  // Had the refused start created its own folder, the later start would find it there and leave
  // the earlier data where it is.
  EXPECT_FALSE(fs::exists(localDataDir(cfg)));
  EXPECT_TRUE(fs::exists(earlier / "receiver.key"));
  stop(*old);
  // The first receiver has to be gone entirely before the next start, which would otherwise be
  // refused like the one above.
  old.reset();

  auto moved = start(cfg);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->dataDir, localDataDir(cfg));
  // The same public key shows that the key file was carried over and that no new key was made.
  EXPECT_EQ(moved->priv.publicKey, publicKey);
  EXPECT_FALSE(fs::exists(earlier));
  stop(*moved);
  const std::string log = readFile(localDataDir(cfg) / "Logs" / "pelicove.log");
  EXPECT_NE(log.find("data folder moved from " + utf8Path(earlier) + " to " +
                     utf8Path(localDataDir(cfg))),
            std::string::npos)
      << log;
}

// The setting decides the entry at every start and survives restarts; PELICOVE_AUTOSTART=0
// removes the entry whatever the setting says and leaves the setting alone.
TEST_F(LinuxStartTest, StartAtLoginAcrossStarts) {
  // The entry exists exactly when the environment allows it and the setting is on. The setting is
  // on unless the file holds a proper false: a missing file, the string "no" and malformed JSON
  // all count as on.
  struct Case {
    const char* name;
    const char* settings;  // nullptr: no file
    bool autostartEnv;
    bool entry;
    bool setting;
  } cases[] = {
      {"no settings file", nullptr, true, true, true},
      {"folders only", R"({"manualSaveDir": "", "automaticSaveDir": ""})", true, true, true},
      {"off", R"({"startAtLogin": false, "x": 1})", true, false, false},
      {"on", R"({"startAtLogin": true})", true, true, true},
      {"not a boolean", R"({"startAtLogin": "no"})", true, true, true},
      {"malformed", R"({"startAtLogin": fal)", true, true, true},
      {"PELICOVE_AUTOSTART=0, setting on", R"({"startAtLogin": true})", false, false, true},
      {"PELICOVE_AUTOSTART=0, no file", nullptr, false, false, true},
  };
  const fs::path settings = localDataDir(cfg) / "settings.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a file that does not exist is no error, so rows without a settings file need no
    // special case.
    fs::remove(settings);
    if (c.settings != nullptr) writeFile(settings, c.settings);
    // A stale entry is there before each start, so both outcomes are visible: it has to be
    // deleted, or rewritten with the real program path.
    writeFile(entry(), "[Desktop Entry]\nExec=stale\n");
    Config config = cfg;
    config.autostart = c.autostartEnv;
    auto a = start(config);
    ASSERT_TRUE(a);
    EXPECT_EQ(fs::exists(entry()), c.entry);
    if (c.entry) {
      EXPECT_NE(readFile(entry()).find("Exec=\"/opt/pelicove/bin/pelicove\""), std::string::npos);
    }
    EXPECT_EQ(startAtLogin(a->folders), c.setting);
    // Start-up never writes the file.
    if (c.settings != nullptr) {
      // The text is compared as it was written, so unknown keys such as "x" and even malformed
      // content must survive a start.
      EXPECT_EQ(readFile(settings), c.settings);
    }
    EXPECT_EQ(fs::exists(settings), c.settings != nullptr);
    stop(*a);
  }

  // Switched while running: the next start keeps it, and with PELICOVE_AUTOSTART=0 a switch
  // changes the setting but writes no entry.
  fs::remove(settings);
  for (bool env : {true, false}) {
    // Off, on, off covers switching in both directions. The first pass begins without a file,
    // where the default is on, and the second begins from the off that the first pass left behind.
    for (bool on : {false, true, false}) {
      SCOPED_TRACE(std::string(env ? "" : "PELICOVE_AUTOSTART=0, ") + (on ? "on" : "off"));
      Config config = cfg;
      config.autostart = env;
      {
        // The inner block destroys this receiver before the next start, which uses the same data
        // folder and would be refused while it lived.
        auto a = start(config);
        ASSERT_TRUE(a);
        setStartAtLogin(a->folders, on);
        // With the environment against it, switching on still changes the setting but must not
        // create the entry.
        EXPECT_EQ(fs::exists(entry()), env && on);
        stop(*a);
      }
      auto again = start(config);
      ASSERT_TRUE(again);
      // Read by a new receiver, so the value must have come from the settings file and not from
      // memory.
      EXPECT_EQ(startAtLogin(again->folders), on);
      EXPECT_EQ(fs::exists(entry()), env && on);
      stop(*again);
    }
  }
}

}  // namespace
}  // namespace pelicove::testing
