/*
 * Starts the complete receiver on a temporary folder and checks what it leaves on disk, in its log
 * and in the App object. Most tests prepare files or change cfg, call startApp(), compare, and end
 * with stop(). The configuration is read at the start, so changes to cfg have to come before it.
 * Tests that start again on the same data folder first stop the previous App and let it be
 * destroyed, except where the refusal of a second start is the subject. Two groups at the top
 * check plain configuration functions and start nothing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "app/startup.h"
#include "base/log.h"
#include "base/utf8_path.h"
#include "folders/settings.h"
#include "platform/data_protection.h"
#include "stream/listener.h"
#include "test_support.h"

namespace pelicove::testing {
namespace {

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { cfg = loopbackConfig(tmp.path()); }

  // startReceiver has three outcomes: an error, an App, or success with a null pointer when
  // another receiver holds the data folder. The error is reported here; the null pointer is passed
  // on silently, so callers must assert the result before using it.
  std::unique_ptr<App> startApp() {
    auto started = startReceiver(cfg);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    return started.ok() ? std::move(started).value() : nullptr;
  }

  // Ends the network threads, waiting up to ten seconds, and then resets the logging, which is
  // shared by the whole process. The App itself lives on until its owner drops it.
  void stop(App& a) {
    stopNetwork(a.stream, std::chrono::seconds(10));
    resetLogging();
  }

  std::filesystem::path dataDir() { return localDataDir(cfg); }

  TempDir tmp;
  Config cfg;
};

// Without a value the path is built below the home folder as AppData/Local/Pelicove. With one,
// just Pelicove is appended: /data/local becomes /data/local/Pelicove.
TEST(DataDirectory, EmptyLocalAppDataEqualsUnset) {
  Config unset;
  unset.home = "/home/ana";
  Config empty = unset;
  empty.localAppData = "";
  Config set = unset;
  set.localAppData = "/data/local";
  EXPECT_EQ(localDataDir(unset), std::filesystem::path("/home/ana/AppData/Local/Pelicove"));
  EXPECT_EQ(localDataDir(empty), localDataDir(unset));
  EXPECT_EQ(localDataDir(set), std::filesystem::path("/data/local/Pelicove"));
}

TEST(ConfigFromEnvironment, ReadsTheDocumentedVariables) {
  auto c = Config::fromEnvironment({{"HOME", "/home/ana"},
                                    {"PELICOVE_SERVICE_URL", "https://127.0.0.1:8443"},
                                    {"PELICOVE_CA_FILE", "/tmp/ca.pem"},
                                    {"PELICOVE_PORT_MAPPING", "0"},
                                    {"DISPLAY", ":0"}});
  EXPECT_EQ(c.serviceURL, "https://127.0.0.1:8443");
  EXPECT_EQ(c.caFile, "/tmp/ca.pem");
  EXPECT_FALSE(c.portMapping);
  EXPECT_FALSE(c.headless);
  EXPECT_EQ(c.userConfigDir, std::filesystem::path("/home/ana/.config"));
  // The configuration folder: XDG_CONFIG_HOME when it is absolute, else HOME's ".config".
  struct ConfigFolderCase {
    // A relative XDG_CONFIG_HOME is ignored just like an empty one, which matches the XDG base
    // directory rules.
    const char* xdg;
    const char* expected;
  } folders[] = {
      {"", "/home/ana/.config"},
      {"relative/config", "/home/ana/.config"},
      {"/srv/cfg", "/srv/cfg"},
  };
  for (const auto& f : folders) {
    EXPECT_EQ(
        Config::fromEnvironment({{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", f.xdg}}).userConfigDir,
        std::filesystem::path(f.expected))
        << f.xdg;
  }
  // The home folder: HOME, else Windows' USERPROFILE.
  EXPECT_EQ(Config::fromEnvironment({{"HOME", "/home/ana"}, {"USERPROFILE", "C:/Users/ana"}}).home,
            std::filesystem::path("/home/ana"));
  EXPECT_EQ(Config::fromEnvironment({{"USERPROFILE", "C:/Users/ana"}}).home,
            std::filesystem::path("C:/Users/ana"));
  // Only the setting makes the receiver headless; a missing display is the front end's to find
  // (Windows has no DISPLAY at all).
  EXPECT_FALSE(Config::fromEnvironment({{"HOME", "/h"}}).headless);
  EXPECT_FALSE(Config::fromEnvironment({{"USERPROFILE", "C:/Users/ana"}}).headless);
  // The setting wins even though a display is present.
  EXPECT_TRUE(Config::fromEnvironment({{"DISPLAY", ":0"}, {"PELICOVE_HEADLESS", "1"}}).headless);
  // Port mapping and autostart are on unless switched off, so an empty environment leaves both
  // enabled.
  EXPECT_TRUE(Config::fromEnvironment({}).portMapping);
  EXPECT_TRUE(Config::fromEnvironment({}).autostart);
  EXPECT_TRUE(Config::fromEnvironment({{"PELICOVE_AUTOSTART", "1"}}).autostart);
  EXPECT_FALSE(Config::fromEnvironment({{"PELICOVE_AUTOSTART", "0"}}).autostart);
}

// A megabyte is 1,000,000 bytes here, so "250" gives 250,000,000. The largest accepted value is
// 1,000,000,000,000 MB, which is 10^18 bytes and still fits int64_t; one more is refused. Signs,
// fractions, exponents and trailing blanks are refused as a whole, not read up to the first odd
// character.
TEST(ConfigFromEnvironment, FreeSpaceReserveIsWholeMegabytesAndAnythingElseKeepsTheDefault) {
  struct Case {
    const char* value;
    // Empty means that the setting was not taken over and the default applies.
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"0", 0},
      {"250", 250'000'000},
      {"1000000000000", 1'000'000'000'000'000'000},
      {"1000000000001", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"2.5", std::nullopt},
      {"12 ", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    std::map<std::string, std::string> env = {{"HOME", "/h"}};
    // A null value leaves the variable out entirely, which is a different input from setting it to
    // an empty string.
    if (c.value) env["PELICOVE_FREE_SPACE_RESERVE_MB"] = c.value;
    EXPECT_EQ(Config::fromEnvironment(env).freeSpaceReserve, c.want);
  }
}

TEST_F(StartupTest, FirstStartCreatesFoldersProtectedKeyAutostartAndListeners) {
  auto a = startApp();
  ASSERT_TRUE(a);
  EXPECT_TRUE(std::filesystem::is_directory(dataDir() / "Transfers"));
  EXPECT_TRUE(std::filesystem::exists(dataDir() / "Logs" / "pelicove.log"));
  // No settings file exists at a first start, so both folders take the default below the home
  // folder's Pictures.
  EXPECT_EQ(a->folders.saveDir, utf8Path(cfg.home / "Pictures" / "Pelicove"));
  EXPECT_EQ(a->folders.autoSaveDir, a->folders.saveDir);
  EXPECT_TRUE(std::filesystem::is_directory(a->folders.saveDir));
  auto key = readFile(dataDir() / "receiver.key");
  // The bare key is 32 bytes long, so any other size shows that it was not written in plain form.
  EXPECT_NE(key.size(), 32u);
  struct stat st {};
  ASSERT_EQ(::stat((dataDir() / "receiver.key").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: the key file is readable and
  // writable by its owner alone, and the data folder below is closed to others as well.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dataDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto entry = readFile(cfg.userConfigDir / "autostart" / "pelicove.desktop");
  EXPECT_NE(entry.find("Exec=\"/opt/pelicove/bin/pelicove\""), std::string::npos) << entry;
  {
    // The network threads are already running, so ports and status are read under their own locks.
    std::lock_guard lock(a->listeners.mu);
    EXPECT_GT(a->listeners.listenPort, 0);
    EXPECT_GT(a->listeners.listenPort6, 0);
  }
  {
    // Session creation has begun meanwhile; the listeners themselves report nothing.
    std::lock_guard lock(a->board.mu);
    EXPECT_NE(a->board.status, "Direct listener failed");
  }
  // Copied out because the App is destroyed before the second start is compared with it.
  auto publicKey = a->priv.publicKey;
  stop(*a);
  a.reset();

  // The second start reads the same key back.
  auto again = startApp();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->priv.publicKey, publicKey);
  stop(*again);
}

// A service manager that starts the receiver turns the desktop's autostart entry off: none is
// written, and one an earlier start wrote is removed, or the next graphical login would start a
// second receiver.
TEST_F(StartupTest, WithAutostartOffNoEntryIsLeft) {
  const auto entry = cfg.userConfigDir / "autostart" / "pelicove.desktop";
  // The first pass shows that no entry is written, the second that an existing one is deleted.
  // Both use the same data folder, which works because the App of the first pass is gone at the
  // end of its loop body.
  for (bool entryBefore : {false, true}) {
    SCOPED_TRACE(entryBefore);
    if (entryBefore) writeFile(entry, "[Desktop Entry]\nExec=\"/opt/pelicove/bin/pelicove\"\n");
    cfg.autostart = false;
    auto a = startApp();
    ASSERT_TRUE(a);
    EXPECT_FALSE(std::filesystem::exists(entry));
    stop(*a);
  }
}

// A second start on the data folder while a receiver runs with it: refused before it touches
// anything there, and the running receiver's window is asked to come forward.
TEST_F(StartupTest, ASecondStartOnTheDataFolderIsRefusedAndShowsTheFirstWindow) {
  auto first = startApp();
  ASSERT_TRUE(first);
  // Atomic because the callback may run on a thread other than the test's.
  std::atomic<int> shown{0};
  {
    // The callback is installed after the receiver has started, so it has to be set under showMu.
    std::lock_guard lock(first->showMu);
    first->onShowWindow = [&] { ++shown; };
  }
  const auto keyBefore = readFile(dataDir() / "receiver.key");

  auto second = startReceiver(cfg);
  // A refusal is not an error: the result is ok and holds a null App. Both checks are needed to
  // tell it from a failed start.
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(*second) << "a second receiver started";
  // Checked without waiting, so the first receiver must have been asked by the time startReceiver
  // returns.
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(readFile(dataDir() / "receiver.key"), keyBefore);
  const auto log = readFile(dataDir() / "Logs" / "pelicove.log");
  // Both starts happen inside this test process, so the process number in the message is the
  // test's own.
  EXPECT_NE(log.find("Pelicove is already running with the data folder " + utf8Path(dataDir()) +
                     " (process " + std::to_string(::getpid()) + "); this start ends"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("the running receiver was asked to show its window"), std::string::npos)
      << log;
  stop(*first);
  first.reset();

  // Once the first has gone, the folder is free again.
  auto again = startApp();
  ASSERT_TRUE(again);
  stop(*again);
}

// A file of exactly 32 plain bytes is taken over as the key and written back sealed. Anything else
// that cannot be opened is moved aside with its content unchanged, and a new key takes its place.
TEST_F(StartupTest, DeviceKeyFiles) {
  const std::string scalar(32, '\x11');
  // Sealed properly, but with a key file the receiver under test does not use, so the content is
  // well formed and still cannot be opened.
  auto sealedElsewhere =
      platform::userKeyDataProtection(tmp.path() / "another.key")->protect(asBytes(scalar));
  ASSERT_TRUE(sealedElsewhere.ok());
  struct Case {
    const char* name;
    std::string content;
    bool keptAsKey;  // else kept aside beside the new key
  };
  const Case cases[] = {
      {"31 bytes", std::string(31, '\x11'), false},
      {"32 plain bytes", scalar, true},
      {"33 bytes", std::string(33, '\x11'), false},
      {"sealed under another key", std::string(sealedElsewhere->begin(), sealedElsewhere->end()),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Each case gets its own folder, so a file set aside in one case is not counted in the next.
    cfg = loopbackConfig(dir.path());
    writeFile(dataDir() / "receiver.key", c.content);
    auto a = startApp();
    ASSERT_TRUE(a);
    auto expected = platform::x25519FromScalar(asBytes(scalar));
    ASSERT_TRUE(expected.ok());
    // Compared in both directions: for a rejected file, the new key must also differ from the one
    // the test scalar would give.
    EXPECT_EQ(a->priv.publicKey == expected->publicKey, c.keptAsKey);
    auto rewritten = readFile(dataDir() / "receiver.key");
    EXPECT_NE(rewritten.size(), 32u) << "the key must never stay in its plain form";
    // Opening the file with the App's own protection must give the scalar held in memory;
    // otherwise the next start would come up with a different key.
    auto opened = a->dataProtection->unprotect(asBytes(rewritten));
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(Bytes(a->priv.scalar.begin(), a->priv.scalar.end()), *opened);
    stop(*a);

    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(dataDir())) {
      if (utf8Path(e.path().filename()).starts_with("receiver.key.unreadable-"))
        aside.push_back(readFile(e.path()));
    }
    // Exactly one file with the original bytes is expected for a rejected key, and none for an
    // accepted one.
    EXPECT_EQ(aside,
              c.keptAsKey ? std::vector<std::string>{} : std::vector<std::string>{c.content});
  }
}

// Another config folder (a service manager, another terminal) must not replace the device key.
TEST_F(StartupTest, TheProtectionKeyLivesWithTheDataAndMovesInOnce) {
  // An earlier build kept the key in the config folder and protected the device key with it.
  const auto earlier = cfg.userConfigDir / "pelicove" / "secret.key";
  auto device = platform::x25519FromScalar(Bytes(32, 0x42));
  ASSERT_TRUE(device.ok());
  // The device key is sealed with the protection key at the earlier place, so a start can recover
  // it only if it finds that key and brings it along.
  auto blob = platform::userKeyDataProtection(earlier)->protect(
      Bytes(device->scalar.begin(), device->scalar.end()));
  ASSERT_TRUE(blob.ok()) << blob.error();
  writeFile(dataDir() / "receiver.key", std::string(blob->begin(), blob->end()));

  // The first pass moves the protection key into the data folder. The second uses a config folder
  // without any key, so the same public key can then only come from secret.key beside the data.
  for (const char* config : {"config", "another config"}) {
    SCOPED_TRACE(config);
    cfg.userConfigDir = tmp.path() / config;
    auto a = startApp();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->priv.publicKey, device->publicKey);
    stop(*a);
    EXPECT_FALSE(std::filesystem::exists(earlier));
    struct stat st {};
    ASSERT_EQ(::stat((dataDir() / "secret.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(StartupTest, UnusableAutomaticFolderFallsBackToTheManualFolder) {
  // A folder cannot be created below a regular file, which makes the path unusable even when the
  // tests run as root, where permission bits would not stop it.
  writeFile(tmp.path() / "blocker", "a file, not a folder");
  auto manual = utf8Path(tmp.path() / "Manual Photos");
  auto blocked = utf8Path(tmp.path() / "blocker" / "auto");
  writeFile(dataDir() / "settings.json", encodeAppSettings({manual, blocked}));
  auto a = startApp();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->folders.saveDir, manual);
  EXPECT_EQ(a->folders.autoSaveDir, manual);
  stop(*a);
}

// A copy to another volume cut short by a kill or an ordinary end leaves its full-size temporary
// file in the save folder. The next start removes exactly those, from the manual folder, the
// automatic folder and its devices' folders, and nothing that merely looks like one.
TEST_F(StartupTest, CopyLeftoversInTheSaveFoldersAreRemovedAtStart) {
  namespace fs = std::filesystem;
  const fs::path manual = tmp.path() / "Manual";
  const fs::path automatic = tmp.path() / "Auto";
  const fs::path elsewhere = tmp.path() / "Elsewhere";
  writeFile(dataDir() / "settings.json",
            encodeAppSettings({utf8Path(manual), utf8Path(automatic)}));
  // The number may have any length from one digit up to the largest unsigned 64-bit value,
  // 18446744073709551615. The third file lies in a device's folder, one level below the automatic
  // folder.
  const fs::path leftovers[] = {
      manual / ".pelicove-copy-1234567890.tmp",
      automatic / ".pelicove-copy-7.tmp",
      automatic / "iPhone" / ".pelicove-copy-18446744073709551615.tmp",
  };
  // The first five names each break one part of the pattern: no digits, a letter among them, a
  // further extension, capital letters in the extension, no leading dot.
  const fs::path lookAlikes[] = {
      manual / ".pelicove-copy-.tmp",
      manual / ".pelicove-copy-12a.tmp",
      manual / ".pelicove-copy-12.tmp.jpg",
      manual / ".pelicove-copy-12.TMP",
      manual / "pelicove-copy-12.tmp",
      manual / "IMG_0001.JPG",
      // Only the devices' folders are swept, not folders below them.
      automatic / "iPhone" / "Album" / ".pelicove-copy-3.tmp",
      elsewhere / ".pelicove-copy-4.tmp",
  };
  for (const auto& p : leftovers) writeFile(p, "full-size copy");
  for (const auto& p : lookAlikes) writeFile(p, "keep");
  // A folder whose name fits the pattern must stay, along with its content.
  fs::create_directories(manual / ".pelicove-copy-5.tmp" / "inside");
  // Links are neither removed nor followed.
  fs::create_symlink(elsewhere / ".pelicove-copy-4.tmp", manual / ".pelicove-copy-6.tmp");
  // The link sits where a device's folder would be and leads to a file with a matching name. If
  // the sweep followed it, elsewhere would lose that file and the look-alike check below would
  // fail.
  fs::create_directory_symlink(elsewhere, automatic / "Linked");

  auto a = startApp();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->folders.saveDir, utf8Path(manual));
  EXPECT_EQ(a->folders.autoSaveDir, utf8Path(automatic));
  stop(*a);
  const std::string log = readFile(dataDir() / "Logs" / "pelicove.log");
  for (const auto& p : leftovers) {
    EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_NE(log.find("removed leftover copy path=\"" + utf8Path(p) + "\""), std::string::npos)
        << p;
  }
  // Comparing the content also catches a file that was emptied or rewritten instead of removed.
  for (const auto& p : lookAlikes) EXPECT_EQ(readFile(p), "keep") << p;
  EXPECT_TRUE(fs::exists(manual / ".pelicove-copy-5.tmp" / "inside"));
  EXPECT_TRUE(fs::is_symlink(manual / ".pelicove-copy-6.tmp"));
}

TEST_F(StartupTest, UnusableManualFolderFallsBackToTheDefault) {
  writeFile(tmp.path() / "blocker", "x");
  auto blocked = utf8Path(tmp.path() / "blocker" / "manual");
  // The empty second value means that no automatic folder is chosen, so it follows the manual one,
  // which here ends up at the default.
  writeFile(dataDir() / "settings.json", encodeAppSettings({blocked, ""}));
  auto a = startApp();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->folders.saveDir, utf8Path(cfg.home / "Pictures" / "Pelicove"));
  EXPECT_EQ(a->folders.autoSaveDir, a->folders.saveDir);
  stop(*a);
}

TEST_F(StartupTest, TakenPortRangesGiveDirectListenerFailedAndStartupGoesOn) {
  // Port 0 lets the system choose a free port. The listener stays open for the whole test, and a
  // range of just that port leaves the receiver nothing to bind.
  auto taken4 = platform::listenTcp("127.0.0.1", 0);
  auto taken6 = platform::listenTcp("::1", 0);
  ASSERT_TRUE(taken4.ok());
  cfg.portFirst4 = cfg.portLast4 = (*taken4)->port();
  // A host may lack IPv6; the IPv6 range then keeps its value from loopbackConfig.
  if (taken6) cfg.portFirst6 = cfg.portLast6 = (*taken6)->port();
  auto a = startApp();
  ASSERT_TRUE(a);
  {
    std::lock_guard lock(a->listeners.mu);
    // Session creation, started right after, replaces the headline at once; the log keeps it.
    EXPECT_EQ(a->listeners.listenPort, 0);
    EXPECT_EQ(a->listeners.listener, nullptr);
  }
  auto log = readFile(dataDir() / "Logs" / "pelicove.log");
  EXPECT_NE(log.find("Direct listener failed: TCP ports"), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::exists(dataDir() / "receiver.key"));
  stop(*a);
}

TEST_F(StartupTest, LastFreePortOfTheRangeIsUsedAndATakenIPv6RangeIsSilent) {
  auto taken = platform::listenTcp("127.0.0.1", 0);
  ASSERT_TRUE(taken.ok());
  int first = (*taken)->port();
  // The probe is a temporary and is gone before the receiver starts, so the port it tried is free
  // again. 65535 is tested first because there is no port after it.
  if (first == 65535 || !platform::listenTcp("127.0.0.1", first + 1).ok())
    GTEST_SKIP() << "the port after the taken one is busy";
  // The range covers the taken port and the next one. If 40000 is taken, the range is 40000 to
  // 40001 and the receiver must end up on 40001.
  cfg.portFirst4 = first;
  cfg.portLast4 = first + 1;
  auto taken6 = platform::listenTcp("::1", 0);
  if (taken6) cfg.portFirst6 = cfg.portLast6 = (*taken6)->port();
  auto a = startApp();
  ASSERT_TRUE(a);
  // The starting values differ from the expected ones, so a value that was never read cannot pass.
  int port4 = 0, port6 = -1;
  std::string status;
  {
    std::lock_guard lock(a->listeners.mu);
    port4 = a->listeners.listenPort;
    port6 = a->listeners.listenPort6;
  }
  {
    std::lock_guard lock(a->board.mu);
    status = a->board.status;
  }
  // The IPv6 range is exhausted, which leaves its port at 0 but must not raise the failure
  // headline as long as the IPv4 listener works.
  EXPECT_EQ(port4, first + 1);
  EXPECT_EQ(port6, 0);
  EXPECT_NE(status, "Direct listener failed");
  stop(*a);
}

}  // namespace
}  // namespace pelicove::testing
