// Cancel, pause control, the end of a stream and the retried removal of partial files.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/log.h"
#include "base/utf8_path.h"
#include "platform/local_time.h"
#include "platform/partial_file.h"
#include "receive/cancel_pause.h"
#include "receive/remove_part.h"
#include "receive/stream_transfer.h"
#include "stream_session.h"
#include "wire/connections.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using std::chrono::milliseconds;

// Shares the app and its pinned clock with the tests below. They put a transfer on disk with
// sample() or through a manifest, send control messages on a stream, then compare the replies, the
// saved state and the files.
class CancelPauseTest : public StreamSessionTest {
 protected:
  // Both are references into the box, so moving clock here moves the time that the app stamps on
  // saved states.
  std::unique_ptr<App>& a = box.app;
  PinnedClock& clock = box.clock;

  // A transfer with a published first file and 1000 bytes of the second.
  transferState sample(const std::string& session, const std::string& status) {
    transferState t;
    t.TransferID = "transfer-01";
    t.SessionID = session;
    t.Status = status;
    t.CreatedAt = t.UpdatedAt = platform::localTime(clock);
    const auto dir = transferPath("transfer-01");
    fileState published;
    published.ID = "file-0001";
    published.Name = "a.jpg";
    published.PartPath = utf8Path(dir / "file-0001.part");
    published.FinalPath = utf8Path(fs::path(a->folders.saveDir) / "a.jpg");
    // Sizes and offsets agree with the bytes written below: "hello" is 5 bytes, and the partial
    // file holds as many bytes as its Offset says.
    published.Size = published.Offset = 5;
    published.Completed = true;
    fileState partial;
    partial.ID = "file-0002";
    partial.Name = "b.mov";
    partial.PartPath = utf8Path(dir / "file-0002.part");
    partial.FinalPath = utf8Path(fs::path(a->folders.saveDir) / "b.mov");
    partial.Size = 4000;
    partial.Offset = 1000;
    t.Files = {published, partial};
    writeState(t);
    writeFile(t.Files[0].FinalPath, "hello");
    writeFile(t.Files[1].PartPath, std::string(1000, 'x'));
    return t;
  }

  // Comparing the raw text also shows a rewrite that changed nothing but a timestamp.
  std::string stateText() { return readFile(transferPath("transfer-01") / "state.json"); }

  static cancelMessage cancelBody(const std::string& id) { return {id}; }
  // The expected reply has an error key only when the request was refused; a success leaves the
  // key out instead of sending it empty.
  static json result(const std::string& id, const std::string& error) {
    if (error.empty()) return {{"ok", true}, {"transferId", id}};
    return {{"error", error}, {"ok", false}, {"transferId", id}};
  }
};

// The stream has seen no manifest, so the cancel must find the transfer by its id on disk.
// Problems with that stored state are answered in a reply with ok false, while send() itself still
// succeeds.
TEST_F(CancelPauseTest, CancelAsFirstMessageLoadsTheTransferFromDisk) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string error;   // answered with ok false; the stream goes on
    std::string status;  // status on disk afterwards; empty: no state
    bool unchanged;      // the state file keeps its exact text
  };
  // Cancelling a completed transfer is answered with ok but changes nothing, so a late cancel does
  // not undo finished work. The unreadable state has no expected status because it cannot be
  // decoded afterwards either.
  const Case cases[] = {
      {"paused transfer of this session", [&] { sample(kSessionID, "paused"); }, "", "cancelled",
       false},
      {"no state folder", [] {}, "transfer state not found", "", false},
      {"state that does not decode",
       [&] {
         sample(kSessionID, "paused");
         writeFile(transferPath("transfer-01") / "state.json", "{\"Files\": 5");
       },
       "transfer state unreadable", "", true},
      {"transfer of another session", [&] { sample("session-0002", "paused"); },
       "transfer state does not belong to this session", "paused", true},
      {"completed transfer", [&] { sample(kSessionID, "completed"); }, "", "completed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty data folder, so no state or partial file is left from the one
    // before.
    fs::remove_all(a->dataDir);
    c.setup();
    {
      std::lock_guard lock(a->sessions.mu);
      // Marks the transfer for manual resume in every case, so the last check can tell whether the
      // cancel took the entry away.
      a->sessions.manualResumeTransfers[kSessionID] = {"transfer-01"};
    }
    const std::string before =
        fs::exists(transferPath("transfer-01") / "state.json") ? stateText() : "";
    // Without this step a fresh UpdatedAt would equal the one that sample() wrote.
    clock += std::chrono::seconds(1);

    auto s = stream();
    ASSERT_TRUE(s->send(kKindCancel, cancelBody("transfer-01")).ok());
    EXPECT_EQ(s->onlyReply(kKindCancelResult), result("transfer-01", c.error));
    if (c.unchanged) {
      EXPECT_EQ(stateText(), before);
    }
    // These cases have no state to decode, which also skips the manual resume check at the end.
    if (c.status.empty()) continue;
    auto t = diskState("transfer-01");
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->Status, c.status);
    // The published file stays where it is, whether the transfer was cancelled, refused or already
    // completed.
    EXPECT_EQ(readFile(fs::path(a->folders.saveDir) / "a.jpg"), "hello");
    if (c.status == "cancelled") {
      EXPECT_EQ(t->UpdatedAt, platform::localTime(clock));
      // The offset goes back to 0 together with the removal of the partial file; otherwise the
      // state would claim 1000 bytes that no longer exist.
      EXPECT_EQ(t->Files[1].Offset, 0);
      EXPECT_TRUE(t->Files[0].Completed);
      EXPECT_FALSE(fs::exists(t->Files[1].PartPath));
    }
    // The resume entry goes on each success, the completed transfer included, and stays when the
    // cancel was refused.
    EXPECT_EQ(a->sessions.manualResumeTransfers.contains(kSessionID), !c.error.empty());
  }
}

// Unlike the refusals answered with a reply, these make send() fail and leave no reply: the body
// is invalid, or it does not fit the transfer that the stream already carries.
TEST_F(CancelPauseTest, CancelRefusalsEndTheStream) {
  struct Case {
    const char* name;
    std::string body;
    bool withTransfer;            // a manifest for transfer-01 came first
    std::string transferSession;  // replaces the stream's transfer's session when set
    std::string want;
  };
  const Case cases[] = {
      {"body that is not JSON", "cancel!", false, "", "invalid cancel transfer id"},
      {"id too short", R"({"transferId":"t-01"})", false, "", "invalid cancel transfer id"},
      {"another transfer than the stream's", R"({"transferId":"transfer-02"})", true, "",
       "cancel transfer mismatch"},
      {"transfer of another session", R"({"transferId":"transfer-01"})", true, "session-0002",
       "cancel session mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = stream();
    if (c.withTransfer) {
      ASSERT_TRUE(
          s->send(kKindManifest, manualManifest("transfer-01", {file("file-0001", "a", 1)})).ok());
      // Takes the manifest's replies away, so the empty check below sees only what the cancel
      // caused.
      s->replies();
      // The manifest is accepted for the stream's own session first; the other session is put in
      // afterwards so that the cancel gets as far as the session check.
      if (!c.transferSession.empty()) s->ctx->transfer->SessionID = c.transferSession;
    }
    auto st = s->send(kKindCancel, c.body);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.want);
    EXPECT_TRUE(s->replies().empty());
    // Ends the stream so that its claim on transfer-01 does not reach into the next case, which
    // uses the same app and id.
    s->ctx->pause();
  }
}

TEST_F(CancelPauseTest, CancelOnTheWritingStreamClosesTheFileAndRemovesPartials) {
  auto s = stream();
  ASSERT_TRUE(
      s->send(kKindManifest, manualManifest("transfer-01", {file("file-0001", "a.jpg", 10),
                                                            file("file-0002", "b.jpg", 10)}))
          .ok());
  s->replies();
  fileState* f = findFile(*s->ctx, "file-0002");
  ASSERT_NE(f, nullptr);
  // The open file is put together by hand instead of by a begin message. Its st points at the
  // file's entry in the stream's own transfer, so the cancel and this test see the same Offset.
  s->ctx->current = std::make_unique<activeFile>();
  s->ctx->current->st = f;
  s->ctx->current->f = std::move(platform::openPartialFile(f->PartPath, 0).value());
  size_t written = 0;
  ASSERT_TRUE(s->ctx->current->f->append(asBytes("abc"), written).ok());
  // Appending to the partial file directly does not touch the state, so the offset is set to match
  // the three bytes.
  f->Offset = 3;

  ASSERT_TRUE(s->send(kKindCancel, cancelBody("transfer-01")).ok());
  EXPECT_EQ(s->onlyReply(kKindCancelResult), result("transfer-01", ""));
  // The file has to be closed before its removal, since Windows by default refuses to delete an
  // open file.
  EXPECT_EQ(s->ctx->current, nullptr);
  EXPECT_FALSE(fs::exists(f->PartPath));
  EXPECT_TRUE(a->sessions.manualResumeTransfers.empty());

  // The end of the stream leaves the cancel as it is and lets go of the transfer.
  clock += std::chrono::seconds(5);
  s->ctx->pause();
  auto t = diskState("transfer-01");
  ASSERT_TRUE(t.ok());
  // A pause on top of the cancel would have saved "paused" here and made the transfer look
  // resumable.
  EXPECT_EQ(t->Status, "cancelled");
  EXPECT_EQ(t->Files[1].Offset, 0);
  EXPECT_TRUE(a->conns.transferOwners.empty());
}

TEST_F(CancelPauseTest, LockedPartialIsRetriedThenTheCancelCompletes) {
  sample(kSessionID, "paused");
  // A folder with something in it cannot be removed: it stands for a file held by a scanner.
  const auto part = transferPath("transfer-01") / "file-0002.part";
  // The partial file that sample() wrote has to go first, because the folder takes over its name.
  fs::remove(part);
  writeFile(part / "held", "x");
  auto s = stream();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(s->send(kKindCancel, cancelBody("transfer-01")).ok());
  // The waits between attempts add up to 40 + 80 + 120 + 160 + 200 = 600 ms. They are real waits,
  // so the steady clock measures them and not the pinned one.
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(600));
  EXPECT_EQ(s->onlyReply(kKindCancelResult), result("transfer-01", ""));
  // A partial file that cannot be removed does not hold back the cancel: it is answered and saved
  // all the same.
  EXPECT_EQ(diskState("transfer-01")->Status, "cancelled");
}

// The wait is passed in as a function, so the test records the requested delays and does not
// sleep. Each delay is 40 ms longer than the one before it.
TEST(RemovePartWithRetry, WaitsFortyMillisecondStepsAndLogsAfterTheFifthFailure) {
  TempDir tmp;
  setupLogging(tmp.path() / "Logs");
  struct Case {
    const char* name;
    std::function<std::string()> make;  // returns the path to remove
    std::vector<int> waits;
    bool logged;
  };
  // A missing file and an empty path count as done: no wait and no log line. The failing case has
  // to stay last, because the empty path searches the log for the bare message, which the failing
  // case's line would match.
  const Case cases[] = {
      {"plain file",
       [&] {
         writeFile(tmp.path() / "a.part", "x");
         return utf8Path(tmp.path() / "a.part");
       },
       {},
       false},
      {"already gone", [&] { return utf8Path(tmp.path() / "gone.part"); }, {}, false},
      {"empty path", [] { return std::string(); }, {}, false},
      {"cannot be removed",
       [&] {
         writeFile(tmp.path() / "held.part" / "inside", "x");
         return utf8Path(tmp.path() / "held.part");
       },
       {40, 80, 120, 160, 200},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make();
    std::vector<int> waits;
    removePartWithRetry(path,
                        [&](milliseconds d) { waits.push_back(static_cast<int>(d.count())); });
    EXPECT_EQ(waits, c.waits);
    // The failing case still has its folder, and an empty path names nothing to look for.
    if (!c.logged && !path.empty()) {
      EXPECT_FALSE(fs::exists(path));
    }
    const bool logged =
        readFile(tmp.path() / "Logs" / "pelicove.log")
            .find("could not remove partial file after cancel: " + path) != std::string::npos;
    EXPECT_EQ(logged, c.logged);
  }
  // Logging is let go while its folder still exists; tmp is removed only when the test returns.
  resetLogging();
}

// A pause control names a transfer on disk and comes from an automatic session. A wrong session or
// a bad id fails the send, a missing state is answered with an error, and a finished or cancelled
// transfer is answered with ok but keeps its status.
TEST_F(CancelPauseTest, PauseControlMovesOnlyUnfinishedTransfersToPaused) {
  struct Case {
    const char* name;
    std::string session;
    std::string body;
    std::string stored;  // status on disk before; empty: no state
    std::string streamError;
    std::string replyError;
    std::string after;
  };
  const std::string automatic = autoSession();
  // The full qualification is needed because json alone means the nlohmann type in this file.
  const std::string ok = pelicove::json::encodeCompact(cancelMessage{"transfer-01"});
  const Case cases[] = {
      {"manual stream", kSessionID, ok, "active",
       "pause control is only valid for automatic transfer", "", "active"},
      {"invalid id", automatic, R"({"transferId":"t.01"})", "active", "invalid pause transfer id",
       "", "active"},
      {"body that is not JSON", automatic, "pause", "active", "invalid pause transfer id", "",
       "active"},
      {"active", automatic, ok, "active", "", "", "paused"},
      {"paused", automatic, ok, "paused", "", "", "paused"},
      {"completed", automatic, ok, "completed", "", "", "completed"},
      {"cancelled", automatic, ok, "cancelled", "", "", "cancelled"},
      {"no state", automatic, ok, "", "", "transfer state not found", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(a->dataDir);
    // The stored transfer belongs to the automatic session in each case, even where the stream is
    // opened for the manual one.
    if (!c.stored.empty()) sample(automatic, c.stored);
    clock += std::chrono::seconds(1);
    // The mode is AutoRelay for the manual session too, so the refusal there has to come from the
    // session id.
    auto s = stream(c.session, ReceiveMode::AutoRelay);
    auto st = s->send(kKindPauseControl, c.body);
    if (!c.streamError.empty()) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), c.streamError);
      EXPECT_TRUE(s->replies().empty());
    } else {
      ASSERT_TRUE(st.ok()) << st.error();
      EXPECT_EQ(s->onlyReply(kKindPauseResult), result("transfer-01", c.replyError));
    }
    // A pause control does not take the transfer onto this stream.
    EXPECT_EQ(s->ctx->transfer, nullptr);
    if (c.after.empty()) continue;
    auto t = diskState("transfer-01");
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->Status, c.after);
    // The timestamp moves whenever the pause is carried out, also for a transfer that was already
    // paused. A completed or cancelled one keeps its old time, as does one whose control message
    // was refused.
    EXPECT_EQ(t->UpdatedAt == platform::localTime(clock),
              c.after == "paused" && c.streamError.empty());
  }
}

// When a stream ends it saves its transfer as paused, unless the disk or the owner table shows
// that someone else has taken over. Saving blindly would undo a cancel or a completion, or
// overwrite newer progress.
TEST_F(CancelPauseTest, StreamEndSavesPausedUnlessAnotherWriterMovedOn) {
  // An hour ahead stays later than the stream's end, which comes only ten seconds on.
  const Time later = platform::localTime(clock.now() + std::chrono::hours(1));
  struct Case {
    const char* name;
    std::function<void(transferState&)> onDisk;  // what another stream saved meanwhile
    bool otherOwner;
    bool streamingOpen;
    std::string want;
  };
  const Case cases[] = {
      {"owned and active", nullptr, false, false, "paused"},
      {"cancelled meanwhile", [](transferState& t) { t.Status = "cancelled"; }, false, false,
       "cancelled"},
      {"completed meanwhile", [](transferState& t) { t.Status = "completed"; }, false, false,
       "completed"},
      {"saved later meanwhile",
       [&](transferState& t) {
         // The status remains active, so nothing but the later timestamp can keep the pause from
         // being saved.
         t.Status = "active";
         t.UpdatedAt = later;
       },
       false, false, "active"},
      {"another connection owns it", nullptr, true, false, "active"},
      {"streaming file open", nullptr, false, true, "paused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(a->dataDir);
    auto s = stream();
    const fileMeta live = streamingFile("file-0002", "live.mov", -1);
    ASSERT_TRUE(
        s->send(kKindManifest, manualManifest("transfer-01", {file("file-0001", "a.jpg", 3), live}))
            .ok());
    s->replies();
    if (c.onDisk) {
      // The change goes to disk only. The stream's own copy in memory still says active, as it
      // would after another stream had saved.
      auto t = diskState("transfer-01");
      ASSERT_TRUE(t.ok());
      c.onDisk(*t);
      writeState(*t);
    }
    auto other = std::make_shared<MemoryConn>();
    // The claim replaces this stream's ownership, so its end must neither save the state nor
    // release the new owner.
    if (c.otherOwner) claimTransferOwner(a->conns, "transfer-01", other);
    if (c.streamingOpen) {
      fileState* f = findFile(*s->ctx, "file-0002");
      f->Size = 50;  // as a finish message would have stated it
      f->SHA256 = std::string(64, 'c');
      s->ctx->current = std::make_unique<activeFile>();
      s->ctx->current->st = f;
      s->ctx->current->f = std::move(platform::openPartialFile(f->PartPath, 0).value());
    }
    clock += std::chrono::seconds(10);
    s->ctx->pause();

    auto t = diskState("transfer-01");
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->Status, c.want);
    if (c.want == "paused") {
      EXPECT_EQ(t->UpdatedAt, platform::localTime(clock));
    }
    if (c.streamingOpen) {
      // The file was not finished, so its stated size and hash must not be kept: the size returns
      // to -1, as the manifest gave it, and the hash to empty.
      EXPECT_EQ(t->Files[1].Size, -1);
      EXPECT_EQ(t->Files[1].SHA256, "");
    }
    EXPECT_EQ(s->ctx->current, nullptr);
    EXPECT_FALSE(isTransferOwner(a->conns, "transfer-01", s->conn));
    // The ending stream gives up only its own claim; the other connection keeps the transfer if it
    // had taken it.
    EXPECT_EQ(isTransferOwner(a->conns, "transfer-01", other), c.otherOwner);
    // Frees the id for the next case, which runs against the same app.
    releaseTransferOwner(a->conns, "transfer-01", other);
  }
}

}  // namespace
}  // namespace pelicove::testing
