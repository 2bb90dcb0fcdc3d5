// Manifests: refusals, accepted entries, new and resumed transfers, offsets that follow the files
// on disk, automatic ledger skips and the size limit of the resume plan.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <set>

#include "base/codec.h"
#include "base/utf8_path.h"
#include "platform/crypto.h"
#include "platform/local_time.h"
#include "receive/handlers.h"
#include "receive/resume_plan.h"
#include "stream_session.h"
#include "temp_dir.h"
#include "transfer/output_names.h"
#include "wire/connections.h"
#include "wire/messages.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Tests here send a manifest to a receive context and compare up to three views of the outcome:
// the resume plan sent back, the state.json on disk, and the App's shared tables of owners,
// reserved paths and resumable transfers. Resume tests first put state files, partial files or
// ledger records in place, because the receiver works out offsets from what it finds when the
// manifest arrives. A context owns its transfer until it pauses or turns to another, so a test
// that resumes over a second stream pauses the first one before. Cases in a loop share one App,
// and what one leaves behind can reach the next.
constexpr int64_t kTiB = int64_t{1} << 40;

std::string sha256Hex(std::string_view data) {
  return hexEncode(platform::sha256(asBytes(data)));
}

// Keeps the order of the plan, so comparing the result with a vector checks the order of the
// entries as well as which ones were accepted.
std::vector<std::string> planIDs(const json& plan) {
  std::vector<std::string> ids;
  for (const auto& f : plan["files"]) ids.push_back(f["id"]);
  return ids;
}

class ManifestTest : public StreamSessionTest {
 protected:
  // Refers to the box's pointer, not to the App behind it, so it stays right even if the box is
  // given another App during a test.
  std::unique_ptr<App>& a = box.app;
  PinnedClock& clock = box.clock;
};

TEST_F(ManifestTest, RefusalsEndTheStreamBeforeAnythingIsClaimedOrReserved) {
  trustDevice();
  // The session belongs to the very device its manifest will name, so the identity check passes
  // and the refusal can only come from the missing trust.
  const std::string other = autoSessionID(kLibraryID, "device-0002");
  const std::vector<fileMeta> one = {file("file-0001", "a.jpg", 1)};
  std::vector<fileMeta> many;
  // One entry more than the receiver takes. Counting from 10000 to 20000 keeps the ids distinct
  // and all ten characters long, so the number of entries is the only thing wrong.
  for (int i = 0; i < 10001; ++i) many.push_back(file("file-" + std::to_string(10000 + i), "a", 1));
  // Builds an entry that is valid by itself, with a 64-character asset key and component 0 of 1,
  // so a refusal comes from the stream, the device or the library and not from the file.
  auto automatic = [](const std::string& id, const std::string& device, const std::string& lib) {
    fileMeta f = file("file-0001", "a.jpg", 1);
    f.AssetKey = std::string(64, 'a');
    f.AssetComponentCount = 1;
    return manifest{id, {f}, std::string(kManifestAutomatic), device, "", lib};
  };
  struct Case {
    const char* name;
    std::string session;
    ReceiveMode mode;
    manifest body;
    std::string want;
  };
  // The order of the checks shows in the expected texts. Lengths 7 and 101 lie just outside the 8
  // to 100 characters that the next test accepts. The entries of transfer-02 fail for three
  // different reasons: an id that is too short, a negative size without streaming, and a streaming
  // file with a size other than -1.
  const Case cases[] = {
      {"id of 7", kSessionID, ReceiveMode::Direct, manualManifest("transfe", one),
       "invalid transfer"},
      {"id of 101", kSessionID, ReceiveMode::Direct, manualManifest(std::string(101, 't'), one),
       "invalid transfer"},
      {"id with a dot", kSessionID, ReceiveMode::Direct, manualManifest("transfer.01", one),
       "invalid transfer"},
      {"id with a space", kSessionID, ReceiveMode::Direct, manualManifest("transfer 01", one),
       "invalid transfer"},
      {"no files", kSessionID, ReceiveMode::Direct, manualManifest("transfer-01", {}),
       "invalid transfer"},
      {"10001 files", kSessionID, ReceiveMode::Direct, manualManifest("transfer-01", many),
       "invalid transfer"},
      {"every entry invalid", kSessionID, ReceiveMode::Direct,
       manualManifest("transfer-02", {file("short", "a", 1), file("file-0002", "b", -1),
                                      streamingFile("file-0003", "c", 0)}),
       "no valid files"},
      {"automatic on a manual stream", kSessionID, ReceiveMode::Direct,
       automatic("transfer-03", kDeviceID, kLibraryID), "invalid automatic transfer"},
      {"automatic without library", autoSession(), ReceiveMode::AutoDirect,
       automatic("transfer-03", kDeviceID, ""), "invalid automatic transfer"},
      {"automatic with a bad device id", autoSession(), ReceiveMode::AutoDirect,
       automatic("transfer-03", "dev.0001", kLibraryID), "invalid automatic transfer"},
      {"automatic for another device", autoSession(), ReceiveMode::AutoRelay,
       automatic("transfer-03", "device-0002", kLibraryID), "automatic transfer identity mismatch"},
      {"untrusted device", other, ReceiveMode::AutoDirect,
       automatic("transfer-03", "device-0002", kLibraryID),
       "automatic transfer device is not trusted"},
      {"manual on a trusted stream", autoSession(), ReceiveMode::AutoRelay,
       manualManifest("transfer-04", one),
       "trusted automatic connection requires an automatic manifest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = stream(c.session, c.mode);
    auto st = s->send(kKindManifest, c.body);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.want);
    EXPECT_TRUE(s->replies().empty());
    // Checked inside the loop because the tables are shared by the cases: a claim or reservation
    // left by a refusal is then reported under the name of the case that left it.
    EXPECT_TRUE(a->conns.transferOwners.empty());
    EXPECT_TRUE(a->reservations.reservedOutputPaths.empty());
    EXPECT_FALSE(fs::exists(transferPath(c.body.TransferID) / "state.json"));
  }
  // Refused entries still leave the folder made for the transfer, until the start-up cleanup.
  EXPECT_TRUE(fs::is_directory(transferPath("transfer-02")));
}

TEST_F(ManifestTest, PlanListsOnlyAcceptedEntriesForIdsOfEightAndHundred) {
  struct Entry {
    fileMeta meta;
    bool accepted;
  };
  // Pairs on both sides of each limit. A size of 0 and exactly 1 TiB pass while one byte more does
  // not; -1 is refused for a plain file but is the size a streaming file must have, where 0 is
  // refused. "file007" has seven characters, one too few. Refused entries are dropped one by one
  // and do not fail the manifest as long as another is accepted.
  const Entry entries[] = {
      {file("file-0001", "zero.jpg", 0), true},
      {file("file-0002", "huge.mov", kTiB), true},
      {file("file-0003", "huger.mov", kTiB + 1), false},
      {file("file-0004", "negative.jpg", -1), false},
      {streamingFile("file-0005", "live.mov", -1), true},
      {streamingFile("file-0006", "live.mov", 0), false},
      {file("file007", "short-id.jpg", 1), false},
      {file("file 0008", "space.jpg", 1), false},
      {file(std::string(101, 'f'), "long-id.jpg", 1), false},
  };
  std::vector<fileMeta> files;
  std::vector<std::string> want;
  for (const auto& e : entries) {
    files.push_back(e.meta);
    if (e.accepted) want.push_back(e.meta.ID);
  }
  for (const std::string& id : {std::string(8, 't'), std::string(100, 'u')}) {
    SCOPED_TRACE(id.size());
    auto s = stream();
    ASSERT_TRUE(s->send(kKindManifest, manualManifest(id, files)).ok());
    auto plan = s->onlyReply(kKindResumePlan);
    EXPECT_EQ(plan["transferId"], id);
    EXPECT_EQ(planIDs(plan), want);
    for (const auto& f : plan["files"]) {
      EXPECT_EQ(f["offset"], 0);
      EXPECT_EQ(f["completed"], false);
    }
    EXPECT_TRUE(isTransferOwner(a->conns, id, s->conn));
  }
}

TEST_F(ManifestTest, NewManualTransferReservesUniqueNamesAndIsSavedActive) {
  auto s = stream();
  // The two equal names must come apart: the second becomes "IMG (1).JPG" although no file exists
  // yet, because the first name is already reserved. The third loses its folders and has the colon
  // replaced, so "../dir/a:b.png" cannot leave the save folder and ends as "a_b.png".
  std::vector<fileMeta> files = {file("file-0001", "IMG.JPG", 3), file("file-0002", "IMG.JPG", 4),
                                 file("file-0003", "../dir/a:b.png", 5)};
  // Sent in capitals and expected in small letters below: the hash is normalised before it is
  // saved, so later comparisons do not depend on how the phone wrote it.
  files[2].SHA256 = std::string(64, 'A');
  files[2].MIME = "image/png";
  ASSERT_TRUE(s->send(kKindManifest, manualManifest("transfer-01", files)).ok());

  auto plan = s->onlyReply(kKindResumePlan);
  // The whole text can be compared because the JSON library keeps object keys sorted. This also
  // proves that the plan carries no further fields, which checks of single fields would miss.
  EXPECT_EQ(plan.dump(),
            R"({"files":[{"completed":false,"id":"file-0001","name":"IMG.JPG","offset":0},)"
            R"({"completed":false,"id":"file-0002","name":"IMG (1).JPG","offset":0},)"
            R"({"completed":false,"id":"file-0003","name":"a_b.png","offset":0}],)"
            R"("transferId":"transfer-01"})");
  auto t = diskState("transfer-01");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->SessionID, kSessionID);
  EXPECT_EQ(t->Status, "active");
  ASSERT_EQ(t->Files.size(), 3u);
  const fileState& f = t->Files[2];
  EXPECT_EQ(f.Name, "a_b.png");
  EXPECT_EQ(f.MIME, "image/png");
  EXPECT_EQ(f.SHA256, std::string(64, 'a'));
  EXPECT_EQ(f.Size, 5);
  // The partial file is named after the file id and the final one after the reserved name, so two
  // files with the same name never share a partial file.
  EXPECT_EQ(f.PartPath, utf8Path(transferPath("transfer-01") / "file-0003.part"));
  EXPECT_EQ(f.FinalPath, utf8Path(pathFromUtf8(a->folders.saveDir) / "a_b.png"));
  EXPECT_EQ(a->reservations.reservedOutputPaths.size(), 3u);
  EXPECT_EQ(a->sessions.manualResumeTransfers[kSessionID], std::set<std::string>{"transfer-01"});
}

TEST_F(ManifestTest, SecondManifestOnANewConnectionResumesFromTheFilesOnDisk) {
  const std::vector<fileMeta> files = {file("file-0001", "a.jpg", 5),
                                       file("file-0002", "b.jpg", 4000),
                                       file("file-0003", "c.mov", 100)};
  auto first = stream();
  ASSERT_TRUE(first->send(kKindManifest, manualManifest("transfer-01", files)).ok());
  first->replies();
  // Saves the transfer as paused and gives up ownership, so that the second connection can claim
  // it.
  first->ctx->pause();
  // What the first connection got done: file 1 published, 1000 bytes of file 2, 7 of file 3.
  auto t = diskState("transfer-01");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->Status, "paused");
  writeFile(t->Files[0].FinalPath, "hello");
  t->Files[0].Completed = true;
  t->Files[0].Offset = 5;
  writeState(*t);
  // The saved offsets of files 2 and 3 are not updated here. The 1000 and 7 expected in the plan
  // can therefore only come from the lengths of these partial files.
  writeFile(t->Files[1].PartPath, std::string(1000, 'x'));
  writeFile(t->Files[2].PartPath, std::string(7, 'y'));

  // Without this step the creation and update times would be equal, and the checks below could not
  // tell a state that was carried on from one that was made anew.
  clock += std::chrono::seconds(60);
  std::vector<fileMeta> again = files;
  // File 3 returns as a streaming file of unknown size under a new name, and file 4 was not in the
  // first manifest. A resume takes over the new size, name and streaming flag, but keeps the final
  // path reserved earlier and leaves out the file that the saved state does not know.
  again[2] = streamingFile("file-0003", "c live.mov", -1);
  again.push_back(file("file-0004", "new.jpg", 1));
  auto second = stream();
  ASSERT_TRUE(second->send(kKindManifest, manualManifest("transfer-01", again)).ok());

  auto plan = second->onlyReply(kKindResumePlan);
  EXPECT_EQ(planIDs(plan), (std::vector<std::string>{"file-0001", "file-0002", "file-0003"}));
  EXPECT_EQ(plan["files"][0]["completed"], true);
  EXPECT_EQ(plan["files"][0]["offset"], 5);
  EXPECT_EQ(plan["files"][0]["name"], "a.jpg");
  EXPECT_EQ(plan["files"][1]["offset"], 1000);
  EXPECT_EQ(plan["files"][2]["offset"], 7);
  auto resumed = diskState("transfer-01");
  ASSERT_TRUE(resumed.ok());
  EXPECT_EQ(resumed->Status, "active");
  EXPECT_EQ(resumed->UpdatedAt, platform::localTime(clock));
  EXPECT_EQ(resumed->CreatedAt, t->CreatedAt);
  const fileState& live = resumed->Files[2];
  EXPECT_TRUE(live.Streaming);
  EXPECT_EQ(live.Size, -1);
  EXPECT_EQ(live.Name, "c live.mov");
  EXPECT_EQ(live.Offset, 7);
  EXPECT_EQ(live.FinalPath, t->Files[2].FinalPath);
  EXPECT_TRUE(isTransferOwner(a->conns, "transfer-01", second->conn));
}

TEST_F(ManifestTest, ManifestForAnotherTransferLetsGoOfTheStreamsFirst) {
  auto s = stream();
  const std::vector<fileMeta> one = {file("file-0001", "a.jpg", 5)};
  ASSERT_TRUE(s->send(kKindManifest, manualManifest("transfer-01", one)).ok());
  ASSERT_TRUE(s->send(kKindManifest, manualManifest("transfer-02", one)).ok());
  EXPECT_EQ(s->replies().size(), 2u);
  // Taking up transfer-02 pauses transfer-01 and releases it, so one connection does not hold two
  // transfers. Otherwise the phone could not resume the first one elsewhere while this stream
  // lives.
  EXPECT_EQ(diskState("transfer-01")->Status, "paused");
  EXPECT_FALSE(isTransferOwner(a->conns, "transfer-01", s->conn));
  EXPECT_TRUE(isTransferOwner(a->conns, "transfer-02", s->conn));
  s->ctx->pause();
  EXPECT_TRUE(a->conns.transferOwners.empty());
}

TEST_F(ManifestTest, AnotherSessionOrACancelledStateIsReplacedKeepingPartialLengths) {
  struct Case {
    const char* name;
    std::string session;
    std::string status;
  };
  // In both cases the saved state may not be continued: the first belongs to a different session,
  // the second was given up.
  const Case cases[] = {
      {"another session", "session-0002", "paused"},
      {"cancelled", kSessionID, "cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transferState old;
    old.TransferID = "transfer-01";
    old.SessionID = c.session;
    old.Status = c.status;
    fileState gone;
    // An entry that only the old state lists. It must be missing from the plan, which shows that
    // the state was replaced and not merged with the manifest.
    gone.ID = "file-old-1";
    gone.Size = 9;
    old.Files.push_back(gone);
    writeState(old);
    // The old state does not mention this file. It is found by its id in the transfer's folder, so
    // 1000 of the 9000 bytes need not be sent again even though the state starts over.
    writeFile(transferPath("transfer-01") / "file-0001.part", std::string(1000, 'x'));

    auto s = stream();
    ASSERT_TRUE(
        s->send(kKindManifest, manualManifest("transfer-01", {file("file-0001", "a", 9000)})).ok());
    auto plan = s->onlyReply(kKindResumePlan);
    EXPECT_EQ(planIDs(plan), std::vector<std::string>{"file-0001"});
    EXPECT_EQ(plan["files"][0]["offset"], 1000);
    auto t = diskState("transfer-01");
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->SessionID, kSessionID);
    EXPECT_EQ(t->Status, "active");
    EXPECT_EQ(t->CreatedAt, platform::localTime(clock));
    s->ctx->pause();
    // The next case plants its own state under the same transfer id and must not find this one's
    // files.
    fs::remove_all(transferPath("transfer-01"));
  }
}

// An earlier run may have published a file and stopped before saving that, or another program
// may have removed the partial file: the offset must never point past what is on disk. Only the
// hash recorded in the state tells the file's own copy from somebody else's file at its name;
// a file starting over leaves that one alone and takes a new name.
TEST_F(ManifestTest, MissingPartialFileTakesAPublishedCopyOrStartsOver) {
  struct Case {
    const char* name;
    std::optional<std::string> part;   // partial file content
    std::optional<std::string> final;  // file at the final path
    std::string recordedHash;
    bool completed;
    int64_t offset;
    std::string planName;
  };
  const std::string hello = sha256Hex("hello");
  // Each row gives what lies on disk, the hash in the saved state, and the result. "hellO" has the
  // right 5 bytes in length but another hash, so it counts as somebody else's file and the
  // transfer moves to "IMG (1).JPG". With "he" as partial file the offset is 2 and the name stays,
  // although a file already lies at the final path.
  const Case cases[] = {
      {"nothing on disk", std::nullopt, std::nullopt, "", false, 0, "IMG.JPG"},
      {"published with the recorded hash", std::nullopt, "hello", hello, true, 5, "IMG.JPG"},
      {"same size, no hash recorded", std::nullopt, "hello", "", false, 0, "IMG (1).JPG"},
      {"same size, other hash recorded", std::nullopt, "hellO", hello, false, 0, "IMG (1).JPG"},
      {"other size", std::nullopt, "hello!", "", false, 0, "IMG (1).JPG"},
      {"partial file counts first", "he", "hello", "", false, 2, "IMG.JPG"},
      // No retry could finish it: removed, from 0, as after a hash mismatch.
      {"partial file longer than the file", "hello world", std::nullopt, "", false, 0, "IMG.JPG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(a->dataDir);
    fs::remove_all(pathFromUtf8(a->folders.saveDir));
    fs::create_directories(pathFromUtf8(a->folders.saveDir));
    {
      // The names an earlier case reserved.
      std::lock_guard lock(a->reservations.reserveMu);
      // Without this the name IMG.JPG would still be reserved by the case before, and the next
      // plan would get a suffix that has nothing to do with the files on disk. The lock is let go
      // at the end of the block, before the manifest reserves names again.
      a->reservations.reservedOutputPaths.clear();
      a->reservations.takenNames.clear();
    }
    transferState old;
    old.TransferID = "transfer-01";
    old.SessionID = kSessionID;
    old.Status = "paused";
    fileState f;
    f.ID = "file-0001";
    f.Name = "IMG.JPG";
    f.Size = 5;
    // No case expects 3, so a saved offset that was simply trusted would fail every one of them.
    f.Offset = 3;
    f.SHA256 = c.recordedHash;
    f.PartPath = utf8Path(transferPath("transfer-01") / "file-0001.part");
    f.FinalPath = utf8Path(pathFromUtf8(a->folders.saveDir) / "IMG.JPG");
    old.Files.push_back(f);
    writeState(old);
    if (c.part) writeFile(f.PartPath, *c.part);
    if (c.final) writeFile(f.FinalPath, *c.final);

    auto s = stream();
    ASSERT_TRUE(
        s->send(kKindManifest, manualManifest("transfer-01", {file("file-0001", "IMG.JPG", 5)}))
            .ok());
    auto plan = s->onlyReply(kKindResumePlan);
    EXPECT_EQ(plan["files"][0]["completed"], c.completed);
    EXPECT_EQ(plan["files"][0]["offset"], c.offset);
    EXPECT_EQ(plan["files"][0]["name"], c.planName);
    auto t = diskState("transfer-01");
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->Files[0].Completed, c.completed);
    EXPECT_EQ(t->Files[0].Offset, c.offset);
    EXPECT_EQ(t->Files[0].FinalPath, utf8Path(pathFromUtf8(a->folders.saveDir) / c.planName));
    if (c.completed) {
      EXPECT_EQ(t->Files[0].SHA256, hello);
    }
    // Whoever the file at the final path belongs to, announcing the transfer must not change its
    // content.
    if (c.final) {
      EXPECT_EQ(readFile(f.FinalPath), *c.final);
    }
    // A transfer whose only file is complete has nothing left to resume, so it is not listed for
    // the session.
    EXPECT_EQ(a->sessions.manualResumeTransfers.contains(kSessionID), !c.completed);
    // The partial file survives only where it can be continued. The one of 11 bytes for a file of
    // 5 is deleted, which is why its offset is 0.
    EXPECT_EQ(fs::exists(pathFromUtf8(f.PartPath)), c.part && c.offset > 0);
    s->ctx->pause();
  }
}

TEST_F(ManifestTest, AFinishedTransferAnnouncedAgainStaysFinished) {
  const std::vector<fileMeta> files = {file("file-0001", "a.jpg", 5)};
  auto first = stream();
  ASSERT_TRUE(first->send(kKindManifest, manualManifest("transfer-01", files)).ok());
  first->replies();
  auto t = diskState("transfer-01");
  ASSERT_TRUE(t.ok());
  writeFile(t->Files[0].FinalPath, "hello");
  t->Files[0].Completed = true;
  t->Files[0].Offset = 5;
  t->Files[0].SHA256 = sha256Hex("hello");
  t->Status = "completed";
  writeState(*t);
  first->ctx->pause();
  // Read after the first stream has paused, so the comparison at the end covers only what the
  // second announcement and its pause do to the status shown.
  std::string statusBefore;
  {
    std::lock_guard lock(a->board.mu);
    statusBefore = a->board.status;
  }

  // The phone missed the last receipt and announces the same transfer again.
  auto again = stream();
  ASSERT_TRUE(again->send(kKindManifest, manualManifest("transfer-01", files)).ok());
  auto plan = again->onlyReply(kKindResumePlan);
  EXPECT_EQ(plan["files"][0]["completed"], true);
  EXPECT_EQ(diskState("transfer-01")->Status, "completed");
  again->ctx->pause();
  EXPECT_EQ(diskState("transfer-01")->Status, "completed");
  {
    std::lock_guard lock(a->board.mu);
    EXPECT_EQ(a->board.status, statusBefore);
  }
  // A new manual transfer is entered in this set, as an earlier test shows. Once finished it must
  // be gone, and announcing it again must not bring it back.
  std::lock_guard lock(a->sessions.mu);
  EXPECT_FALSE(a->sessions.manualResumeTransfers.contains(kSessionID));
}

TEST_F(ManifestTest, AutomaticManifestSkipsStoredComponentsWithoutReservingThem) {
  trustDevice("Jane's iPhone");
  const std::string key = std::string(64, 'a');
  const std::string stored =
      utf8Path(pathFromUtf8(a->folders.autoSaveDir) / "Jane's iPhone" / "IMG_0001.HEIC");
  {
    std::lock_guard lock(a->ledger.autoMu);
    auto& asset = a->ledger.autoLedger->Devices[kDeviceID].Assets[key];
    asset.ComponentCount = 2;
    autoComponentRecord rec;
    rec.Name = "IMG_0001.HEIC";
    rec.Path = stored;
    rec.Size = 10;
    // Not the real hash of the ten bytes written below. The component is still taken as stored, so
    // the decision rests on the ledger record and does not hash the file again.
    rec.SHA256 = std::string(64, 'b');
    asset.Components["0"] = rec;
  }
  writeFile(stored, std::string(10, 'p'));
  auto entry = [&](const std::string& id, const std::string& assetKey, int64_t component,
                   int64_t count) {
    // The hash is in capitals while the ledger has small letters, and they must still match. Asset
    // keys are stricter: file-0003 differs from a valid entry by its capital key and is refused.
    return fileMeta{id,       "IMG_0001.HEIC", 10,    "",   std::string(64, 'B'),
                    assetKey, component,       count, false};
  };
  // Components count from 0, so with a count of 2 only 0 and 1 exist: file-0004 with 2 and
  // file-0006 with -1 are refused, as is file-0005 with a count of 0. The first entry is already
  // in the ledger, which leaves file-0002 as the one to transfer.
  const manifest m{"transfer-01",
                   {
                       entry("file-0001", key, 0, 2),
                       entry("file-0002", key, 1, 2),
                       entry("file-0003", std::string(64, 'A'), 0, 1),
                       entry("file-0004", key, 2, 2),
                       entry("file-0005", key, 0, 0),
                       entry("file-0006", key, -1, 2),
                   },
                   std::string(kManifestAutomatic),
                   kDeviceID,
                   "",
                   kLibraryID};
  auto s = stream(autoSession(), ReceiveMode::AutoDirect);
  ASSERT_TRUE(s->send(kKindManifest, m).ok());

  auto plan = s->onlyReply(kKindResumePlan);
  EXPECT_EQ(planIDs(plan), (std::vector<std::string>{"file-0001", "file-0002"}));
  EXPECT_EQ(plan["files"][0]["completed"], true);
  EXPECT_EQ(plan["files"][0]["offset"], 10);
  EXPECT_EQ(plan["files"][0]["name"], "IMG_0001.HEIC");
  EXPECT_EQ(plan["files"][1]["completed"], false);
  EXPECT_EQ(plan["files"][1]["name"], "IMG_0001 (1).HEIC");
  auto t = diskState("transfer-01");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->AutoDeviceID, kDeviceID);
  EXPECT_EQ(t->AutoLibraryID, kLibraryID);
  EXPECT_EQ(t->Files[0].FinalPath, stored);
  // Only the missing component reserves a path. It gets the suffix because IMG_0001.HEIC is on
  // disk already; the stored one keeps its path without a reservation.
  EXPECT_EQ(a->reservations.reservedOutputPaths,
            std::set<std::string>{reservationKey(utf8Path(pathFromUtf8(a->folders.autoSaveDir) /
                                                          "Jane's iPhone" / "IMG_0001 (1).HEIC"))});
  EXPECT_TRUE(a->sessions.manualResumeTransfers.empty());
}

// A stop between a component's rename and the next save of its transfer leaves the state without
// it; start-up settled it into the ledger, so the same transfer resumed takes it as stored and
// brings nothing a second time.
TEST_F(ManifestTest, AnAutomaticTransferResumedTakesAComponentTheLedgerHolds) {
  trustDevice("Jane's iPhone");
  const std::string key = std::string(64, 'a');
  const std::string stored =
      utf8Path(pathFromUtf8(a->folders.autoSaveDir) / "Jane's iPhone" / "IMG_0001.HEIC");
  const std::string sum = sha256Hex("0123456789");
  writeFile(stored, "0123456789");
  transferState old;
  old.TransferID = "transfer-01";
  old.SessionID = autoSession();
  old.Status = "paused";
  old.AutoDeviceID = kDeviceID;
  old.AutoLibraryID = kLibraryID;
  fileState f;
  f.ID = "file-0001";
  f.Name = "IMG_0001.HEIC";
  f.Size = 10;
  f.AutoAssetKey = key;
  f.AutoComponent = 0;
  f.AutoComponentCount = 1;
  f.PartPath = utf8Path(transferPath("transfer-01") / "file-0001.part");
  f.FinalPath = stored;
  // Saved without the completed flag or a hash, as if the receiver had stopped right after the
  // rename. The ledger record below is what makes the file count as complete.
  old.Files.push_back(f);
  writeState(old);
  {
    std::lock_guard lock(a->ledger.autoMu);
    auto& asset = a->ledger.autoLedger->Devices[kDeviceID].Assets[key];
    asset.ComponentCount = 1;
    asset.Completed = true;
    asset.Components["0"] = autoComponentRecord{0, "IMG_0001.HEIC", stored, 10, sum, {}};
  }
  const manifest m{"transfer-01",
                   {fileMeta{"file-0001", "IMG_0001.HEIC", 10, "", "", key, 0, 1, false}},
                   std::string(kManifestAutomatic),
                   kDeviceID,
                   "",
                   kLibraryID};
  auto s = stream(autoSession(), ReceiveMode::AutoDirect);
  ASSERT_TRUE(s->send(kKindManifest, m).ok());
  auto plan = s->onlyReply(kKindResumePlan);
  EXPECT_EQ(plan["files"][0]["completed"], true);
  EXPECT_EQ(plan["files"][0]["name"], "IMG_0001.HEIC");
  auto t = diskState("transfer-01");
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(t->Files[0].Completed);
  EXPECT_EQ(t->Files[0].SHA256, sum);
  // One entry in the device's folder means that no second copy such as "IMG_0001 (1).HEIC" and no
  // other file was made beside the stored one.
  EXPECT_EQ(std::distance(fs::directory_iterator(pathFromUtf8(stored).parent_path()),
                          fs::directory_iterator()),
            1);
  s->ctx->pause();
}

// The phone's names beyond ASCII, published into a save folder whose name is beyond ASCII too,
// lie on the disk under those UTF-8 names, and the receipts name them so.
TEST_F(ManifestTest, NamesBeyondAsciiArePublishedUnderTheirOwnNames) {
  // The test does not create this folder, so publishing the first file has to make it under its
  // UTF-8 name.
  const fs::path folder = box.root() / pathFromUtf8("Fotos von Jörg · 照片");
  {
    std::lock_guard lock(a->folders.mu);
    a->folders.saveDir = utf8Path(folder);
  }
  const std::string names[] = {"Jörg.jpg", "照片.HEIC", "Ελλάδα 2024.mov", "smile 😀.png",
                               "IMG_0001.JPG"};
  std::vector<fileMeta> metas;
  for (size_t i = 0; i < std::size(names); ++i) {
    // The content of each file is its own name, so the size is the length in UTF-8 bytes and not
    // in characters: "Jörg.jpg" has 8 characters but 9 bytes.
    metas.push_back(
        file("file-000" + std::to_string(i + 1), names[i], static_cast<int64_t>(names[i].size())));
  }
  auto s = stream();
  ASSERT_TRUE(s->send(kKindManifest, manualManifest("transfer-01", metas)).ok());
  for (const auto& m : metas) {
    SCOPED_TRACE(m.Name);
    // The order a phone follows for a file: begin at offset 0, send the data, finish with hash and
    // size. The receipt is read only after finishing, and the last one belongs to the current
    // file.
    ASSERT_TRUE(beginFile(*s->ctx, "transfer-01", m.ID, 0).ok());
    ASSERT_TRUE(s->sendChunk(m.ID, 0, asBytes(m.Name)).ok());
    ASSERT_TRUE(finishFile(*s->ctx, "transfer-01", m.ID, sha256Hex(m.Name), m.Size).ok());
    const json receipt = s->allRepliesOfKind(kKindReceipt).back();
    EXPECT_EQ(receipt["ok"], true);
    EXPECT_EQ(receipt["name"], m.Name);
    EXPECT_EQ(readFile(folder / pathFromUtf8(m.Name)), m.Name);
  }
  std::set<std::string> listed;
  for (const auto& entry : fs::directory_iterator(folder))
    listed.insert(utf8Path(entry.path().filename()));
  // Comparing the whole folder also catches leftovers and files published under a changed name,
  // which reading the expected paths alone would miss.
  EXPECT_EQ(listed, std::set<std::string>(std::begin(names), std::end(names)));
}

// Names that cost the most once escaped, and collisions that add suffixes.
TEST_F(ManifestTest, PlanBoundIsNeverBelowTheEncodedPlan) {
  // In JSON a quote takes two bytes and a control character such as 0x01 takes six, so a bound
  // that counted raw bytes could come out too low. The three equal names need suffixes the
  // manifest does not contain, and the bound has to leave room for those too.
  const std::string names[] = {
      "IMG_0001.HEIC",    "quote\"back\\slash.jpg", std::string("ctl\x01\x1f.jpg"),
      "\xff\xfe\xc3.png", "Ünïcödé 写真.jpg",       std::string(300, '"'),
      "IMG_0001.HEIC",    "IMG_0001.HEIC",
  };
  std::vector<fileMeta> metas;
  int n = 0;
  for (const auto& name : names) {
    std::string id = "file-" + std::to_string(1000 + n++);
    fileMeta m;
    m.ID = id;
    m.Name = name;
    m.Size = 1;
    metas.push_back(m);
  }
  auto s = stream();
  // Past the JSON decoder, which would refuse invalid UTF-8 before it got here.
  ASSERT_TRUE(handleManifest(*s->ctx, "transfer-01", metas, "", "", "", "").ok());
  auto replies = s->replies();
  ASSERT_EQ(replies.size(), 1u);
  // The bound may be higher than the real size but not lower: it decides on a refusal before the
  // final names are known, and a plan larger than promised could not be sent.
  EXPECT_LE(replies[0].payload.size(), resumePlanBound("transfer-01", metas, false, nullptr));
}

// With 36-character ids and names like "IMG_1234.HEIC", 1912 files are the most one plan can
// safely carry; one more is refused before a folder, a reservation or an owner exists.
TEST_F(ManifestTest, RealisticManifestAtTheLimitWorksOneMoreIsRefusedUntouched) {
  const std::string transferID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  auto realistic = [&](int count) {
    std::vector<fileMeta> files;
    for (int i = 0; i < count; ++i) {
      char id[40];
      // The id is 8 digits and 28 fixed characters, 36 in all, and the name has 13, so both fit
      // their buffers with the terminator. Below 10000 files the names do not repeat and no suffix
      // changes the size of the plan.
      std::snprintf(id, sizeof id, "%08d-8B86-D011-B42D-00C04FC964FF", i);
      char name[16];
      std::snprintf(name, sizeof name, "IMG_%04d.HEIC", i % 10000);
      files.push_back(file(id, name, 3'000'000));
    }
    return manualManifest(transferID, files);
  };
  // The refused manifest goes first and uses the same transfer id, so the empty tables and the
  // missing folder are proof that it left nothing behind for the accepted one to find.
  auto refused = stream();
  auto st = refused->send(kKindManifest, realistic(1913));
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with(kPlanTooLarge)) << st.error();
  EXPECT_FALSE(fs::exists(transferPath(transferID)));
  EXPECT_TRUE(a->reservations.reservedOutputPaths.empty());
  EXPECT_TRUE(a->conns.transferOwners.empty());

  auto s = stream();
  const manifest body = realistic(1912);
  // The manifest itself must fit into one message too, otherwise the test would meet that limit
  // and not the plan's. The namespace is written out because json alone means the nlohmann type
  // here.
  EXPECT_LE(pelicove::json::encodeCompact(body).size(), kMaxPayloadSize);
  ASSERT_TRUE(s->send(kKindManifest, body).ok());
  auto replies = s->replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_LE(replies[0].payload.size(), kMaxPayloadSize);
  EXPECT_EQ(json::parse(asText(replies[0].payload))["files"].size(), 1912u);
}

}  // namespace
}  // namespace pelicove::testing
