/*
 * Checks that pairing sessions survive a receiver restart through sessions.json, and that the file
 * and the in-memory map each hold just what the retention rules allow. A test puts records into
 * the store of the current app, or writes the file by hand, calls the load, save, mark or remove
 * function, and then looks at the map, the file text and sometimes the log. A second app built on
 * the same folders plays the restarted receiver. The map of unfinished manual transfers is shared
 * input to both load and save, so it has to be filled before either runs. Expiry times are offsets
 * from a pinned clock, which keeps results independent of the real time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "base/ids.h"
#include "base/log.h"
#include "base/rfc3339.h"
#include "os_files.h"
#include "platform/data_protection.h"
#include "runtime/fresh_pair.h"
#include "sandbox_test.h"
#include "sessions/manual_resume.h"
#include "sessions/session_json.h"
#include "sessions/session_store.h"
#include "transfer/transfer_state.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr int64_t kNow = kPinnedNow;
constexpr int64_t kHour = 3600;

// Negative offsets lie in the past: at(-1) expired one second ago, at(kHour) is still an hour
// ahead.
Time at(int64_t fromNow) {
  Time t;
  t.unixSeconds = kNow + fromNow;
  return t;
}

// Data protection that refuses to protect; unprotecting is never reached in these tests.
class BrokenProtection final : public platform::DataProtection {
 public:
  Result<Bytes> protect(ByteView) override { return fail("protection unavailable"); }
  Result<Bytes> unprotect(ByteView) override { return fail("protection unavailable"); }
  bool isProtectedBlob(ByteView) const override { return false; }
};

// The store functions take the app's sessions object, so a test chooses which receiver it acts on
// by passing the store of the fixture's app or that of a second one from makeApp. Both see the
// same data folder.
class SessionStoreTest : public SandboxTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp runs, because several tests read Logs/pelicove.log afterwards.
    options.log = true;
    SandboxTest::SetUp();
  }

  // The next start of the receiver on the same folders, with this data protection.
  std::unique_ptr<App> makeApp(std::shared_ptr<platform::DataProtection> dp = nullptr) {
    // Overwritten on every call, so makeApp() without an argument also drops a protection chosen
    // by an earlier call. The test with two keys relies on this to return to the first key.
    box.options.dataProtection = std::move(dp);
    return box.newApp();
  }

  fs::path dataDir() const { return localDataDir(box.config); }
  // A reference to the sandbox's own pointer: assigning a new app to it replaces the app in the
  // box, while a makeApp result held in a local leaves this one in place.
  std::unique_ptr<App>& a = box.app;
  fs::path sessionsFile() const { return dataDir() / "sessions.json"; }

  // Puts a record straight into the map, with no save and no lock, so call it before other threads
  // use the store. The returned pointer is the very record in the map: changing it afterwards
  // changes what the next save sees. Token and ticket are derived from the id, which lets tests
  // search files and logs for them.
  std::shared_ptr<localSession> add(const std::string& id, bool paired, int64_t pairIn,
                                    int64_t resumeIn) {
    auto s = std::make_shared<localSession>();
    s->ID = id;
    s->ReceiverToken = "token-" + id;
    s->ReceiverRelayTicket = "ticket-" + id;
    s->ProtocolVersion = 5;
    s->Paired = paired;
    s->PairExpiresAt = at(pairIn);
    s->ResumeExpiresAt = at(resumeIn);
    a->sessions.sessions[id] = s;
    return s;
  }

  // Decodes the file without going through loadSessions, so it shows what a save wrote before any
  // load rule drops or alters entries. The ids are sorted to make comparisons independent of file
  // order. A file that does not decode is reported as a failure, so the empty list returned then
  // cannot pass for an empty file.
  std::vector<std::string> idsInFile() {
    std::vector<std::string> ids;
    auto entries = decodeSessionsFile(readFile(sessionsFile()));
    EXPECT_TRUE(entries.ok());
    if (entries.ok()) {
      for (const auto& e : *entries) ids.push_back(e.ID);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

// Builds an entry as it would stand in the file, with the token in clear text, so load tests need
// no protection step first.
Json fileEntry(const std::string& id, int64_t version, bool paired, int64_t pairIn,
               int64_t resumeIn) {
  return {{"id", id},
          {"receiverToken", "plain-token"},
          {"receiverRelayTicket", ""},
          {"relays", Json::array()},
          {"pairExpiresAt", formatRFC3339(at(pairIn))},
          {"resumeExpiresAt", formatRFC3339(at(resumeIn))},
          {"createdAt", formatRFC3339(at(-kHour))},
          {"protocolVersion", version},
          {"paired", paired},
          {"pairedAt", "0001-01-01T00:00:00Z"}};
}

TEST_F(SessionStoreTest, LoadKeepsOnlyEntriesTheRulesAllow) {
  struct Case {
    const char* what;
    std::string id;
    int64_t version;
    bool paired;
    int64_t pairIn, resumeIn;
    bool unfinished;  // the id has unfinished manual transfers
    bool loaded;
  };
  // Each refused row breaks one rule while the rest of the entry stays acceptable. Lengths 8 and
  // 100 are the accepted ends, 7 and 101 the first refused. Unfinished transfers switch the
  // deciding time from pairing to resume: "resume-ahead" has pairing over by 3600 s but resume
  // open for 3600 s, so it loads, while "resume-expired" is one second too late. "paired-done" is
  // dropped although both its times lie ahead, as nothing is left to resume.
  const Case cases[] = {
      {"id of 7", std::string(7, 'a'), 5, false, kHour, 2 * kHour, false, false},
      {"id of 8", std::string(8, 'b'), 5, false, kHour, 2 * kHour, false, true},
      {"id of 100", std::string(100, 'c'), 5, false, kHour, 2 * kHour, false, true},
      {"id of 101", std::string(101, 'd'), 5, false, kHour, 2 * kHour, false, false},
      {"id with a dot", "session.0001", 5, false, kHour, 2 * kHour, false, false},
      {"version 4", "version-four", 4, false, kHour, 2 * kHour, false, false},
      {"version 6", "version-six", 6, false, kHour, 2 * kHour, false, false},
      {"unpaired, pair expired", "pair-expired", 5, false, -1, 2 * kHour, false, false},
      {"paired, no unfinished", "paired-done", 5, true, kHour, 2 * kHour, false, false},
      {"unfinished, resume expired", "resume-expired", 5, false, -kHour, -1, true, false},
      {"unfinished, resume ahead", "resume-ahead", 5, false, -kHour, kHour, true, true},
      {"unfinished, paired", "resume-paired", 5, true, -kHour, kHour, true, true},
  };
  Json file = Json::array();
  // A null entry must not fail the load or hide the entries after it, unlike the number entry in
  // FileShapes, which rejects the whole file.
  file.push_back(nullptr);
  for (const auto& c : cases) {
    file.push_back(fileEntry(c.id, c.version, c.paired, c.pairIn, c.resumeIn));
    // Marked before loadSessions, which consults this map to decide whether an entry is kept and
    // whether it comes back paired.
    if (c.unfinished) a->sessions.manualResumeTransfers[c.id].insert("transfer-0001");
  }
  writeFile(sessionsFile(), file.dump(2));

  ASSERT_TRUE(loadSessions(a->sessions).ok());
  for (const auto& c : cases) {
    auto it = a->sessions.sessions.find(c.id);
    EXPECT_EQ(it != a->sessions.sessions.end(), c.loaded) << c.what;
    if (it == a->sessions.sessions.end()) continue;
    EXPECT_EQ(it->second->ID, c.id) << c.what;
    // Unfinished transfers come back paired whatever the file said.
    EXPECT_EQ(it->second->Paired, c.unfinished) << c.what;
    EXPECT_EQ(it->second->ReceiverToken, "plain-token") << c.what;
  }
}

TEST_F(SessionStoreTest, LaterEntryWithTheSameIdReplacesTheEarlier) {
  Json first = fileEntry("same-session", 5, false, kHour, 2 * kHour);
  // Both entries would load on their own, so the pairing time tells which one won: three hours
  // ahead means the second, one hour the first.
  Json second = fileEntry("same-session", 5, false, 3 * kHour, 4 * kHour);
  writeFile(sessionsFile(), Json::array({first, second}).dump());
  ASSERT_TRUE(loadSessions(a->sessions).ok());
  ASSERT_EQ(a->sessions.sessions.size(), 1u);
  EXPECT_EQ(a->sessions.sessions["same-session"]->PairExpiresAt, at(3 * kHour));
}

TEST_F(SessionStoreTest, FileShapes) {
  struct Case {
    const char* what;
    std::string content;
    std::string error;  // empty: loads without error
  };
  const Case cases[] = {
      {"empty list and line feed", "[]\n", ""},
      {"null", "null", ""},
      {"object", "{\"id\":\"session-0001\"}", "bad local session state"},
      {"not json", "[{", "bad local session state"},
      {"empty file", "", "bad local session state"},
      {"number entry", "[1]", "bad local session state"},
      {"wrong field type", "[{\"id\":\"session-0001\",\"paired\":\"yes\"}]",
       "bad local session state"},
      {"unreadable time", "[{\"id\":\"session-0001\",\"pairExpiresAt\":\"soon\"}]",
       "bad local session state"},
  };
  for (const auto& c : cases) {
    // A new app for each case, so no record or state from the previous content can affect the
    // result.
    a = makeApp();
    writeFile(sessionsFile(), c.content);
    auto st = loadSessions(a->sessions);
    // Success is mapped to the empty text, so one comparison covers both outcomes and the exact
    // message.
    EXPECT_EQ(st.ok() ? "" : st.error(), c.error) << c.what;
    EXPECT_TRUE(a->sessions.sessions.empty()) << c.what;
  }
}

TEST_F(SessionStoreTest, MissingFileLoadsNothingAndUnreadableFileIsAnError) {
  EXPECT_TRUE(loadSessions(a->sessions).ok());
  // The path exists but cannot be read as a file. The error has to differ from the one for bad
  // content, so a read failure is not mistaken for a damaged file.
  fs::create_directories(sessionsFile());  // a folder where the file should be
  auto st = loadSessions(a->sessions);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error(), "bad local session state");
  EXPECT_TRUE(a->sessions.sessions.empty());
}

TEST_F(SessionStoreTest, SavedFileHasTheKeysInOrderAndNoSecretsInClearText) {
  auto s = add("session-0001", false, kHour, 2 * kHour);
  s->CreatedAt = at(0);
  // Both secrets are cleared so that the whole file can be compared with a fixed text; protected
  // values are checked separately below.
  s->ReceiverToken = "";
  s->ReceiverRelayTicket = "";
  s->Relays = {{"node-1", "relay.example", 443, "", ""}, {"node-2", "::1", 8443, "eu", "relay2"}};
  ASSERT_TRUE(saveSessions(a->sessions).ok());
  // Pins key order, two-space indent and the missing final line feed. Keys without a value to tell
  // are left out: node-1 has no region or tlsServerName, and paired is absent while false. With
  // the clock at 08:00, the offsets of 3600 s and 7200 s give 09:00 and 10:00.
  const std::string expected = R"([
  {
    "id": "session-0001",
    "receiverToken": "",
    "receiverRelayTicket": "",
    "relays": [
      {
        "nodeId": "node-1",
        "host": "relay.example",
        "port": 443
      },
      {
        "nodeId": "node-2",
        "host": "::1",
        "port": 8443,
        "region": "eu",
        "tlsServerName": "relay2"
      }
    ],
    "pairExpiresAt": "2027-01-15T09:00:00Z",
    "resumeExpiresAt": "2027-01-15T10:00:00Z",
    "createdAt": "2027-01-15T08:00:00Z",
    "protocolVersion": 5,
    "pairedAt": "0001-01-01T00:00:00Z"
  }
])";
  EXPECT_EQ(readFile(sessionsFile()), expected);
  if (testing::kModesKept) {
    EXPECT_EQ(testing::modeOf(sessionsFile()), 0600u);
  }

  // With secrets: protected in the file, the same texts again after a restart.
  s->ReceiverToken = "receiver-token-secret";
  s->ReceiverRelayTicket = "relay-ticket-secret";
  ASSERT_TRUE(saveSessions(a->sessions).ok());
  std::string text = readFile(sessionsFile());
  EXPECT_EQ(text.find("receiver-token-secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("relay-ticket-secret"), std::string::npos) << text;
  // The two searches above would also succeed if the ticket had simply been dropped; this one
  // shows that something was written in its place.
  EXPECT_EQ(text.find("\"receiverRelayTicket\": \"\""), std::string::npos) << text;

  auto restarted = makeApp();
  ASSERT_TRUE(loadSessions(restarted->sessions).ok());
  ASSERT_EQ(restarted->sessions.sessions.count("session-0001"), 1u);
  const auto& back = *restarted->sessions.sessions["session-0001"];
  EXPECT_EQ(back.ReceiverToken, "receiver-token-secret");
  EXPECT_EQ(back.ReceiverRelayTicket, "relay-ticket-secret");
  ASSERT_EQ(back.Relays.size(), 2u);
  EXPECT_EQ(back.Relays[1].TLSServerName, "relay2");
  EXPECT_EQ(back.CreatedAt, at(0));
}

// A start with another protection key (the key file lost or replaced) erases nothing only the
// earlier key can open.
// Only the Linux stand-in keeps its key in a file that can be lost or replaced; the Windows data
// protection API has none.
#ifndef _WIN32
TEST_F(SessionStoreTest, SecretsSealedUnderAnotherKeyAreWrittenBackUnchanged) {
  add("session-0001", false, kHour, kHour);
  ASSERT_TRUE(saveSessions(a->sessions).ok());
  const std::string sealed = readFile(sessionsFile());

  // Same folders, different key file: this receiver can read the entries but cannot open their
  // secrets.
  auto other = makeApp(platform::userKeyDataProtection(tmp.path() / "another.key"));
  ASSERT_TRUE(loadSessions(other->sessions).ok());
  ASSERT_EQ(other->sessions.sessions.count("session-0001"), 1u);
  ASSERT_TRUE(saveSessions(other->sessions).ok());
  EXPECT_EQ(readFile(sessionsFile()), sealed);
  // Saved a second time to show that the sealed form is still held after the first save, not used
  // up by it.
  ASSERT_TRUE(saveSessions(other->sessions).ok());
  EXPECT_EQ(readFile(sessionsFile()), sealed);
  const std::string log = readFile(tmp.path() / "Logs" / "pelicove.log");
  const std::string line = "sessions: 1 session(s) were protected with another key";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // First and last match at the same position means the line occurs once, although one load and
  // two saves have run.
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;

  // Back to the first key. The secrets open again, so the two saves under the other key lost
  // nothing.
  auto back = makeApp();
  ASSERT_TRUE(loadSessions(back->sessions).ok());
  ASSERT_EQ(back->sessions.sessions.count("session-0001"), 1u);
  EXPECT_EQ(back->sessions.sessions["session-0001"]->ReceiverToken, "token-session-0001");
  EXPECT_EQ(back->sessions.sessions["session-0001"]->ReceiverRelayTicket, "ticket-session-0001");
}
#endif

TEST_F(SessionStoreTest, EmptyStoreIsWrittenAsAnEmptyList) {
  ASSERT_TRUE(saveSessions(a->sessions).ok());
  EXPECT_EQ(readFile(sessionsFile()), "[]");
}

TEST_F(SessionStoreTest, SavePrunesByRetentionAndWritesOnlyWhatARestartNeeds) {
  struct Case {
    const char* id;
    bool paired;
    int64_t pairIn, resumeIn;
    bool unfinished;
    bool inMemory, inFile;
  };
  // Memory and file follow different rules. An unpaired session lives until its pairing time, a
  // paired or unfinished one until its resume time. The file then leaves out paired sessions with
  // nothing unfinished: "paired-in-time" has an hour of resume time left, so it stays in memory,
  // yet it is not written. "unpaired-expired" goes from both, although its resume time is two
  // hours ahead.
  const Case cases[] = {
      {"unpaired-fresh", false, kHour, 2 * kHour, false, true, true},
      {"unpaired-expired", false, -1, 2 * kHour, false, false, false},
      {"paired-in-time", true, -kHour, kHour, false, true, false},
      {"paired-expired", true, -kHour, -1, false, false, false},
      {"unfinished-unpaired", false, -kHour, kHour, true, true, true},
      {"unfinished-paired", true, -kHour, kHour, true, true, true},
      {"unfinished-expired", true, -kHour, -1, true, false, false},
  };
  for (const auto& c : cases) {
    add(c.id, c.paired, c.pairIn, c.resumeIn);
    if (c.unfinished) a->sessions.manualResumeTransfers[c.id].insert("transfer-0001");
  }
  // Never retained: keep-until at the zero time, and another protocol version.
  add("zero-keep-until", false, 0, 0)->PairExpiresAt = Time{};
  add("other-version", false, kHour, kHour)->ProtocolVersion = 6;

  ASSERT_TRUE(saveSessions(a->sessions).ok());
  std::vector<std::string> expectedInFile;
  for (const auto& c : cases) {
    EXPECT_EQ(a->sessions.sessions.count(c.id), c.inMemory ? 1u : 0u) << c.id;
    if (c.inFile) expectedInFile.push_back(c.id);
  }
  EXPECT_EQ(a->sessions.sessions.count("zero-keep-until"), 0u);
  EXPECT_EQ(a->sessions.sessions.count("other-version"), 0u);
  std::sort(expectedInFile.begin(), expectedInFile.end());
  EXPECT_EQ(idsInFile(), expectedInFile);

  // A restart brings back exactly what was written, sessions with unfinished transfers paired.
  auto restarted = makeApp();
  // No transfer state files exist in this test, so the marks are handed over by hand, and before
  // the load that depends on them.
  restarted->sessions.manualResumeTransfers = a->sessions.manualResumeTransfers;
  ASSERT_TRUE(loadSessions(restarted->sessions).ok());
  EXPECT_EQ(restarted->sessions.sessions.size(), expectedInFile.size());
  for (const auto& id : expectedInFile) {
    ASSERT_EQ(restarted->sessions.sessions.count(id), 1u) << id;
    // The id prefix carries the expected value. "unfinished-unpaired" was saved unpaired and still
    // returns paired; "unpaired-fresh" stays unpaired.
    EXPECT_EQ(restarted->sessions.sessions[id]->Paired, id.starts_with("unfinished")) << id;
  }
}

TEST_F(SessionStoreTest, FailedProtectionKeepsTheSessionInMemoryAndOutOfTheFile) {
  // The app is replaced before any record is added, since add() fills the store of the current
  // one.
  a = makeApp(std::make_shared<BrokenProtection>());
  add("secret-session", false, kHour, 2 * kHour);
  auto plain = add("no-secrets-1", false, kHour, 2 * kHour);
  plain->ReceiverToken.clear();
  plain->ReceiverRelayTicket.clear();

  // The save reports failure yet still writes what it can: one session that cannot be protected
  // must not cost the others their place in the file.
  EXPECT_FALSE(saveSessions(a->sessions).ok());
  EXPECT_EQ(a->sessions.sessions.count("secret-session"), 1u);
  std::string text = readFile(sessionsFile());
  EXPECT_EQ(text.find("token-secret-session"), std::string::npos) << text;
  EXPECT_EQ(text.find("ticket-secret-session"), std::string::npos) << text;
  EXPECT_EQ(idsInFile(), std::vector<std::string>{"no-secrets-1"});
  std::string log = readFile(tmp.path() / "Logs" / "pelicove.log");
  EXPECT_NE(log.find("session save skipped session=secret-session"), std::string::npos) << log;
  EXPECT_EQ(log.find("token-secret-session"), std::string::npos) << log;
}

TEST_F(SessionStoreTest, MarkSessionPairedOnlyOnceAndOnlyForTheLiveRecord) {
  auto s = add("session-0001", false, kHour, 2 * kHour);
  { a->life.setAutoResumeBlocked(true); }
  // The block and the marker file together form the state of a receiver waiting for a fresh
  // pairing; marking a session paired has to clear both.
  writeFile(dataDir() / kFreshPairMarker, "1\n");

  markSessionPaired(a->sessions, s);
  EXPECT_TRUE(s->Paired);
  EXPECT_EQ(s->PairedAt, at(0));
  EXPECT_FALSE(a->life.autoResumeBlocked());
  EXPECT_FALSE(fs::exists(dataDir() / kFreshPairMarker));
  // Paired without unfinished transfers: usable now, not worth a restart.
  EXPECT_EQ(a->sessions.sessions.count("session-0001"), 1u);
  EXPECT_TRUE(idsInFile().empty());
  std::string log = readFile(tmp.path() / "Logs" / "pelicove.log");
  EXPECT_NE(log.find("manual session paired session=session-0001"), std::string::npos);
  EXPECT_NE(log.find("fresh pairing observed"), std::string::npos);

  // Already paired, or a record that has been replaced: nothing changes and nothing is written.
  fs::remove(sessionsFile());
  markSessionPaired(a->sessions, s);
  auto stale = std::make_shared<localSession>(*s);
  // Reset to unpaired so that the already-paired check cannot be what refuses it. The copy shares
  // the id with the live record but is a different object, and that alone must stop it.
  stale->Paired = false;
  markSessionPaired(a->sessions, stale);
  markSessionPaired(a->sessions, nullptr);
  EXPECT_FALSE(stale->Paired);
  EXPECT_FALSE(fs::exists(sessionsFile()));
  log = readFile(tmp.path() / "Logs" / "pelicove.log");
  EXPECT_EQ(log.find("manual session paired"), log.rfind("manual session paired"));
}

TEST_F(SessionStoreTest, RemoveSessionRewritesTheFileAndIgnoresAnEmptyId) {
  add("session-0001", false, kHour, 2 * kHour);
  add("session-0002", false, kHour, 2 * kHour);
  removeSession(a->sessions, "");
  // add() does not save, so a file here could only come from the call with the empty id.
  EXPECT_FALSE(fs::exists(sessionsFile()));
  removeSession(a->sessions, "session-0001");
  EXPECT_EQ(a->sessions.sessions.count("session-0001"), 0u);
  EXPECT_EQ(idsInFile(), std::vector<std::string>{"session-0002"});
}

TEST_F(SessionStoreTest, ManualTransferResumeMarks) {
  add("session-0001", true, -kHour, kHour);
  struct Case {
    const char* what;
    std::string sessionID, transferID;
  };
  // Refused marks must leave no trace in the map and trigger no save. The session in the last two
  // rows exists, so the transfer id alone is the reason there.
  const Case refused[] = {
      {"automatic session", "auto:0123456789abcdef:device-0001", "transfer-0001"},
      {"transfer id of 7", "session-0001", "trans-7"},
      {"transfer id with a space", "session-0001", "transfer 0001"},
  };
  for (const auto& c : refused) {
    setManualTransferResume(a->sessions, c.sessionID, c.transferID, true);
    EXPECT_TRUE(a->sessions.manualResumeTransfers.empty()) << c.what;
    EXPECT_FALSE(fs::exists(sessionsFile())) << c.what;
  }

  // A paired session is written only while it has unfinished transfers.
  setManualTransferResume(a->sessions, "session-0001", "transfer-0001", true);
  setManualTransferResume(a->sessions, "session-0001", "transfer-0002", true);
  EXPECT_EQ(idsInFile(), std::vector<std::string>{"session-0001"});
  setManualTransferResume(a->sessions, "session-0001", "transfer-0001", false);
  EXPECT_EQ(a->sessions.manualResumeTransfers["session-0001"],
            std::set<std::string>{"transfer-0002"});
  setManualTransferResume(a->sessions, "session-0001", "transfer-0002", false);
  // Clearing the last mark removes the key itself, not just the contents of its set. count() is
  // used because operator[] would create the entry being tested for.
  EXPECT_EQ(a->sessions.manualResumeTransfers.count("session-0001"), 0u);
  EXPECT_TRUE(idsInFile().empty());
  // Gone from the file but not from memory: its resume time is still an hour ahead.
  EXPECT_EQ(a->sessions.sessions.count("session-0001"), 1u);
}

TEST_F(SessionStoreTest, ResumeMapFromTransferStateFiles) {
  // Each call makes one transfer folder holding a state file, so every case below is independent
  // of the others.
  auto state = [&](const std::string& folder, const std::string& body) {
    writeFile(box.transferStatePath(folder), body);
  };
  auto stateJson = [](const std::string& transfer, const std::string& session,
                      const std::string& status) {
    transferState t;
    t.TransferID = transfer;
    t.SessionID = session;
    t.Status = status;
    return encodeTransferState(t);
  };
  EXPECT_TRUE(
      loadManualResumeTransfers(TransferStore(dataDir())).empty());  // no "Transfers" folder

  state("a", stateJson("transfer-active", "session-0001", "active"));
  state("b", stateJson("transfer-paused", "session-0001", "paused"));
  // Keys written in lower case are still read, whereas the status value is matched exactly:
  // "Active" in folder i does not count.
  state("c", R"({"transferid":"transfer-lower","sessionid":"session-0002","status":"paused"})");
  state("d", stateJson("transfer-completed", "session-0001", "completed"));
  state("e", stateJson("transfer-cancelled", "session-0001", "cancelled"));
  state("f", stateJson("transfer-automatic", autoSessionID("lib", "device-0001"), "active"));
  state("g", stateJson("transfer-short-session", "short", "active"));
  state("h", stateJson("t-7char", "session-0001", "active"));
  state("i", stateJson("transfer-status-case", "session-0001", "Active"));
  state("j", "{not json");
  // Neither a folder without a state file nor a plain file among the folders may stop the scan or
  // add an entry, even though the plain file holds a valid state.
  fs::create_directories(box.transferPath("no-state"));
  writeFile(box.transferPath("loose-file"), stateJson("transfer-loose", "session-0001", "active"));

  // Compared as a whole map, so an entry wrongly taken from folders d to j would show up as well
  // as a missing one from a, b or c.
  ManualResumeMap expected{{"session-0001", {"transfer-active", "transfer-paused"}},
                           {"session-0002", {"transfer-lower"}}};
  EXPECT_EQ(loadManualResumeTransfers(TransferStore(dataDir())), expected);
}

TEST_F(SessionStoreTest, PlainTokenLoadsAndTheNextSaveProtectsIt) {
  Json entry = fileEntry("session-0001", 5, false, kHour, 2 * kHour);
  // fileEntry already supplies a clear-text token; with the ticket set too, both secrets go
  // through the same change from plain to protected.
  entry["receiverRelayTicket"] = "plain-ticket";
  writeFile(sessionsFile(), Json::array({entry}).dump());
  ASSERT_TRUE(loadSessions(a->sessions).ok());
  ASSERT_EQ(a->sessions.sessions.count("session-0001"), 1u);
  EXPECT_EQ(a->sessions.sessions["session-0001"]->ReceiverToken, "plain-token");
  EXPECT_EQ(a->sessions.sessions["session-0001"]->ReceiverRelayTicket, "plain-ticket");
  ASSERT_TRUE(saveSessions(a->sessions).ok());
  std::string text = readFile(sessionsFile());
  EXPECT_EQ(text.find("plain-token"), std::string::npos) << text;
  EXPECT_EQ(text.find("plain-ticket"), std::string::npos) << text;
}

// Writers from several threads, with the save lock taken before the record lock everywhere;
// the file must always be whole. The thread sanitizer build checks the locking.
TEST_F(SessionStoreTest, ConcurrentWritersLeaveAWholeFile) {
  std::vector<std::shared_ptr<localSession>> live;
  for (int i = 0; i < 4; ++i)
    live.push_back(add("session-000" + std::to_string(i), false, kHour, 2 * kHour));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; the store
    // and the records are shared by reference.
    threads.emplace_back([&, t] {
      std::string sessionID = "session-000" + std::to_string(t);
      for (int i = 0; i < 6; ++i) {
        std::string transferID = "transfer-" + std::to_string(t) + "-" + std::to_string(i);
        setManualTransferResume(a->sessions, sessionID, transferID, true);
        // Pairing comes while the mark just set is still there, so the session has unfinished
        // transfers at that moment and remains worth writing.
        if (i == 3) markSessionPaired(a->sessions, live[static_cast<size_t>(t)]);
        // Even passes keep their mark and odd ones clear it, so each session ends with transfers
        // 0, 2 and 4 unfinished. That is why all four sessions, paired by then, must still be in
        // the file.
        setManualTransferResume(a->sessions, sessionID, transferID, i % 2 == 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(idsInFile(), (std::vector<std::string>{"session-0000", "session-0001", "session-0002",
                                                   "session-0003"}));
  for (const auto& s : live) EXPECT_TRUE(s->Paired);
}

}  // namespace
}  // namespace pelicove::testing
