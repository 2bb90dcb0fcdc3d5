/*
 * Drives the real automatic-backup handlers over whole streams, checking replies, log lines, the
 * ledger and the progress board. Message 60 registers a phone, 62 sends baseline keys, 64 reads
 * them back in pages and 66 asks which are complete; a reply's kind is the request's plus one.
 * Requests travel over an ordinary paired stream, a trusted one opened with the device's secret,
 * or an automatic "PLV5" one. Ledger and board are shared with the stream threads, so tests lock
 * them, and effects of a stream's end must be waited for.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/part_wiring.h"
#include "autobackup/auto_messages.h"
#include "autobackup/ledger.h"
#include "base/ids.h"
#include "base/strformat.h"
#include "stream_fixture.h"

namespace pelicove::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The n-th asset key of a phone's library.
std::string keyN(int n) {
  // Pads to 64 lower-case hex digits, so the text order of keys is also their number order.
  return strformat("%064x", n);
}

// The end is exclusive: keyList(30, 60) gives 30 keys, the last being keyN(59).
std::vector<std::string> keyList(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(keyN(i));
  return out;
}

std::string registration(const std::string& device, const std::string& name, ByteView secret) {
  return json::encodeCompact(autoRegister{device, name, base64Encode(secret)});
}
std::string baselineChunk(const std::string& device, const std::string& library,
                          std::vector<std::string> keys, bool reset = false, bool final = false) {
  return json::encodeCompact(autoBaselineChunk{device, library, reset, std::move(keys), final});
}
std::string baselineQuery(const std::string& device, const std::string& library, int64_t offset,
                          int64_t limit = 0) {
  return json::encodeCompact(autoBaselineQuery{device, library, offset, limit});
}
std::string statusQuery(const std::string& device, const std::string& library,
                        std::vector<std::string> keys, int64_t totalItems = 0, bool final = false) {
  return json::encodeCompact(autoStatusQuery{device, library, std::move(keys), totalItems, final});
}

// Streams served by the real receive context, with its automatic-backup handlers.
class AutoBackupStreamTest : public StreamFixture {
 protected:
  void installServices() override {
    // Replaces only the context factory; the other stream services stay as the fixture set them.
    a->stream.services.newRxContext = productionStreamServices(*a).newRxContext;
  }

  static std::string autoSession(const std::string& deviceID) {
    // The id follows from library and device alone, so a test can work out which session the
    // receiver must acknowledge.
    return autoSessionID(kLibraryID, deviceID);
  }

  // The device must already be in the ledger with this secret. Failures use EXPECT because gtest's
  // ASSERT macros cannot be used in a function that returns a value.
  TestSender trustedStream(const std::string& deviceID, ByteView secret) {
    auto s = connect();
    EXPECT_TRUE(s.sendRaw(s.trustedHandshake(deviceID, kPinnedNow, secret)).ok());
    auto ack = s.readAck(autoSession(deviceID), a->priv.publicKey);
    EXPECT_TRUE(ack.ok()) << (ack.ok() ? "" : ack.error());
    return s;
  }

  // The automatic stream of the "PLV5" form, which needs no ledger entry to be accepted.
  TestSender autoPLV5Stream(const std::string& deviceID) {
    auto s = connect();
    EXPECT_TRUE(s.sendRaw(s.manualHandshake(autoSession(deviceID), "auto-token")).ok());
    auto ack = s.readAck(autoSession(deviceID), a->priv.publicKey);
    EXPECT_TRUE(ack.ok()) << (ack.ok() ? "" : ack.error());
    return s;
  }

  // Sends one message and returns the reply's body, or "" after checking its kind failed.
  std::string ask(TestSender& s, uint8_t kind, const std::string& body) {
    // Send and read failures come back as text, so the caller's comparison fails and prints the
    // cause.
    if (!s.sendRecord(kind, asBytes(body)).ok()) return "send failed";
    auto r = s.readRecord();
    if (!r.ok()) return "no reply: " + r.error();
    EXPECT_EQ(r->type, kind + 1);
    return std::string(asText(r->payload));
  }

  void markCompleted(const std::string& deviceID, int from, int to) {
    std::lock_guard lock(a->ledger.autoMu);
    // The device must exist, or at() throws; an asset record that is missing is created by the
    // index.
    for (int i = from; i < to; ++i)
      a->ledger.autoLedger->Devices.at(deviceID).Assets[keyN(i)].Completed = true;
  }

  // Returns a copy made under the lock, so the caller can inspect it while stream threads go on.
  // No entry for the device gives nullopt.
  std::optional<autoRunProgress> progress(const std::string& deviceID) {
    std::lock_guard lock(a->board.mu);
    auto it = a->board.autoRunProgress.find(deviceID);
    if (it == a->board.autoRunProgress.end()) return std::nullopt;
    return it->second;
  }

  // Waits until the log holds text, as the stream's end is logged after the peer sees it.
  bool logShows(const std::string& text) {
    // 250 tries 20 ms apart give the log about five seconds.
    for (int i = 0; i < 250; ++i) {
      if (logText().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }
};

TEST_F(AutoBackupStreamTest, PhoneRegistersOverDirectThenReadsBaselineAndStatusOverPLA6) {
  const Bytes secret(32, 0x5a);
  {
    auto s = pairedStream();
    // The spaces around the name are gone in the reply, and the folder checked below has the
    // trimmed name too.
    EXPECT_EQ(ask(s, 60, registration("device-01", " Tom's iPhone ", secret)),
              std::string(R"({"ok":true,"libraryId":")") + kLibraryID +
                  R"(","folderName":"Tom's iPhone"})");
    // Sent as key 2 then key 1; the pages read later return key 1 first, so the order is the
    // ledger's and not the sender's.
    EXPECT_EQ(ask(s, 62, baselineChunk("device-01", kLibraryID, {keyN(2), keyN(1)}, true, true)),
              R"({"ok":true})");
  }
  // On disk before the answers, as a journal line beside ledger.json; the secret sealed in both.
  const std::string ledgerFile = readFile(a->ledger.path()) + readFile(a->ledger.journal.file());
  EXPECT_NE(ledgerFile.find("\"device-01\""), std::string::npos);
  EXPECT_EQ(ledgerFile.find(base64Encode(secret)), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "auto" / "Tom's iPhone"));
  // The range [1, 2) completes key 1 only, leaving key 2 as the unfinished one for the status
  // query.
  markCompleted("device-01", 1, 2);

  auto s = trustedStream("device-01", secret);
  // With a limit of 1, offset 0 returns key 1 and points to offset 1. The next query sets no limit
  // and gets the rest, and one at the end gets an empty page that is still done.
  EXPECT_EQ(ask(s, 64, baselineQuery("device-01", kLibraryID, 0, 1)),
            R"({"keys":[")" + keyN(1) + R"("],"nextOffset":1,"done":false})");
  {
    // The block gives board.mu back before the next request, whose handling also updates the
    // board.
    std::lock_guard lock(a->board.mu);
    EXPECT_EQ(a->board.status, "iPhone Backup connected");
  }
  EXPECT_EQ(ask(s, 64, baselineQuery("device-01", kLibraryID, 1)),
            R"({"keys":[")" + keyN(2) + R"("],"nextOffset":2,"done":true})");
  EXPECT_EQ(ask(s, 64, baselineQuery("device-01", kLibraryID, 2)),
            R"({"keys":[],"nextOffset":2,"done":true})");
  EXPECT_EQ(ask(s, 66, statusQuery("device-01", kLibraryID, {})), R"({"completedAssetKeys":[]})");
  // Key 1 is asked twice and answered twice, yet progress counts it once: 2 items in total, 1
  // completed.
  EXPECT_EQ(ask(s, 66, statusQuery("device-01", kLibraryID, {keyN(1), keyN(2), keyN(1)}, 2, true)),
            R"({"completedAssetKeys":[")" + keyN(1) + "\",\"" + keyN(1) + "\"]}");
  auto p = progress("device-01");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Total, 2);
  EXPECT_EQ(p->Completed, 1);
}

TEST_F(AutoBackupStreamTest, RefusedRegistrationsAndChunksAreAnsweredAndTheStreamGoesOn) {
  trustDevice("device-01");
  const std::string lib = kLibraryID;
  std::string upper = keyN(1);
  // Changes only the last digit, so the key keeps its length and is still hex; upper case alone
  // makes it invalid.
  upper[63] = 'A';
  struct Case {
    uint8_t kind;
    std::string body;
    std::string reply;
  };
  // Each body breaks one rule: a 31-byte secret instead of 32, a name of spaces only, an
  // upper-case key, a device missing from the ledger, and a foreign library id.
  const Case cases[] = {
      {60, registration("device-02", "Phone", Bytes(31, 1)),
       R"({"ok":false,"error":"invalid automatic transfer key"})"},
      {60, registration("device-02", "   ", Bytes(32, 1)),
       R"({"ok":false,"error":"invalid iPhone identity"})"},
      {62, baselineChunk("device-01", lib, {upper}),
       R"({"error":"invalid photo identity","ok":false})"},
      {62, baselineChunk("device-09", lib, {}),
       R"({"error":"iPhone is not trusted for automatic transfer","ok":false})"},
      {62, baselineChunk("device-01", "other", {}),
       R"({"error":"automatic transfer library mismatch","ok":false})"},
  };
  // All cases share one stream, so each answer after the first also proves that the refusal before
  // it did not end the stream.
  auto s = pairedStream();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(ask(s, c.kind, c.body), c.reply);
  }
  // Refusals must leave no trace: no entry for the new device and no baseline key for the known
  // one.
  std::lock_guard lock(a->ledger.autoMu);
  EXPECT_FALSE(a->ledger.autoLedger->Devices.contains("device-02"));
  EXPECT_TRUE(a->ledger.autoLedger->Devices.at("device-01").Baseline.empty());
}

TEST_F(AutoBackupStreamTest, AutomaticStreamsSpeakOnlyForTheirOwnDevice) {
  const Bytes secretA = trustDevice("device-0A", 1);
  trustDevice("device-0B", 2);
  const std::string lib = kLibraryID;
  // A baseline chunk is refused in its reply, and the stream goes on.
  {
    auto s = trustedStream("device-0A", secretA);
    EXPECT_EQ(ask(s, 62, baselineChunk("device-0B", lib, {})),
              R"({"error":"automatic transfer identity mismatch","ok":false})");
    // The right device with a foreign library is refused just like a foreign device; the chunk
    // after it, with both correct, is accepted.
    EXPECT_EQ(ask(s, 62, baselineChunk("device-0A", std::string(32, '0'), {})),
              R"({"error":"automatic transfer identity mismatch","ok":false})");
    EXPECT_EQ(ask(s, 62, baselineChunk("device-0A", lib, {keyN(1)})), R"({"ok":true})");
  }
  // Queries naming another device or library end the stream.
  struct Case {
    uint8_t kind;
    std::string body;
  };
  const Case cases[] = {
      {64, baselineQuery("device-0B", lib, 0)},
      {66, statusQuery("device-0B", lib, {})},
      {66, statusQuery("device-0A", std::string(32, '0'), {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Every case needs its own stream, as the query before it closed the last one.
    auto s = trustedStream("device-0A", secretA);
    ASSERT_TRUE(s.sendRecord(c.kind, asBytes(c.body)).ok());
    EXPECT_TRUE(s.waitClosed(seconds(5)));
  }
  // Streams opened with the trusted handshake log their end under this prefix, while automatic
  // "PLV5" streams use "direct process", as the next test expects.
  EXPECT_TRUE(logShows("automatic transfer process: automatic transfer identity mismatch"));
}

TEST_F(AutoBackupStreamTest, QueryErrorsEndTheStream) {
  trustDevice("device-01");
  // The same key 1001 times: the refusal goes by the number of entries, not of distinct keys.
  const std::vector<std::string> many(1001, keyN(1));
  struct Case {
    std::string device;  // the automatic session's device
    uint8_t kind;
    std::string body;
    std::string logged;
  };
  // The ledger does not know "device-zz", so only the "PLV5" form can carry its queries as far as
  // the handler. The last three bodies fail in decoding, two by a wrong field type and one by not
  // being JSON.
  const Case cases[] = {
      {"device-01", 66, statusQuery("device-01", kLibraryID, many), "too many photo identities"},
      {"device-zz", 66, statusQuery("device-zz", kLibraryID, {}), "unknown iPhone"},
      {"device-zz", 64, baselineQuery("device-zz", kLibraryID, 0), "unknown iPhone"},
      {"device-01", 64, R"({"offset":"first"})", "bad baseline query"},
      {"device-01", 66, R"({"assetKeys":"all"})", "bad automatic transfer status query"},
      {"device-01", 62, "not json", "bad automatic transfer baseline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    auto s = autoPLV5Stream(c.device);
    ASSERT_TRUE(s.sendRecord(c.kind, asBytes(c.body)).ok());
    EXPECT_TRUE(s.waitClosed(seconds(5)));
    EXPECT_TRUE(logShows("direct process: " + c.logged));
  }
  // A registration body that is not JSON ends the direct stream.
  auto s = pairedStream();
  ASSERT_TRUE(s.sendRecord(60, asBytes("{")).ok());
  EXPECT_TRUE(s.waitClosed(seconds(5)));
  EXPECT_TRUE(logShows("direct process: bad automatic transfer registration"));
}

TEST_F(AutoBackupStreamTest, StatusQueriesSetTheRunProgress) {
  struct Batch {
    int from, to;  // asked keys [from, to)
    int64_t totalItems;
    bool final;
  };
  struct Case {
    const char* name;
    std::optional<autoRunProgress> before;
    std::vector<Batch> batches;
    int64_t total, completed;
  };
  // A final query sets the total to the larger of distinct keys asked and the phone's own count:
  // 60 against 50 gives 60, 10 against 500 gives 500. Without one, the distinct keys count when
  // the stream ends, so 0-19 and 10-29 make 30. Progress already at 100 is then kept whole, with
  // its 7 completed, while 29 gives way to 30.
  const Case cases[] = {
      {"final query after 60 distinct keys",
       std::nullopt,
       {{0, 40, 0, false}, {30, 60, 50, true}},
       60,
       20},
      {"final query counting more items than asked", std::nullopt, {{0, 10, 500, true}}, 500, 10},
      {"no final query", std::nullopt, {{0, 20, 0, false}, {10, 30, 0, false}}, 30, 10},
      {"no final query, progress already larger",
       autoRunProgress{100, 7, {}},
       {{0, 30, 0, false}},
       100,
       7},
      {"no final query, smaller progress replaced",
       autoRunProgress{29, 29, {}},
       {{0, 30, 0, false}},
       30,
       10},
  };
  const Bytes secret = trustDevice("device-01");
  // Keys 0-9 and 40-49 are complete: 10 within the first 30, 20 within all 60.
  markCompleted("device-01", 0, 10);
  markCompleted("device-01", 40, 50);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(a->board.mu);
      // Clears what the previous case left, since a larger old total would otherwise survive a
      // scan without a final query.
      a->board.autoRunProgress.erase("device-01");
      if (c.before) a->board.autoRunProgress["device-01"] = *c.before;
    }
    {
      auto s = trustedStream("device-01", secret);
      for (const auto& b : c.batches) {
        const std::string body =
            statusQuery("device-01", kLibraryID, keyList(b.from, b.to), b.totalItems, b.final);
        EXPECT_NE(ask(s, 66, body).find("completedAssetKeys"), std::string::npos);
      }
      // Closing is what settles the cases without a final query, so it has to come before progress
      // is read.
      s.conn->close();
    }
    // The stream's end closes the scan; wait until its thread has finished.
    ASSERT_TRUE(a->streamThreads.waitIdle(seconds(5)));
    auto p = progress("device-01");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->Total, c.total);
    EXPECT_EQ(p->Completed, c.completed);
  }
}

}  // namespace
}  // namespace pelicove::testing
