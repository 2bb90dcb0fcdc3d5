// The reference phone against the receiver's listener, handshakes and real receive engine: every
// way in (both magics, direct and relay), sending with resume, a hash mismatch retried, cancel,
// registration and an Auto Backup run that sends only what the PC lacks. What the phone sent is
// read from a recorder in front of the engine, what the receiver kept from its folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>

#include "app/part_wiring.h"
#include "autobackup/auto_messages.h"
#include "autobackup/component_records.h"
#include "base/codec.h"
#include "base/ids.h"
#include "devkit_harness.h"
#include "platform/crypto.h"
#include "platform/partial_file.h"
#include "receive/rx_context.h"
#include "transfer/transfer_state.h"
#include "wire/chunk.h"
#include "wire/messages.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;

// The real partial file, except that the first byte written is flipped on its way to disk, as a
// failing disk flips it: the chunk checks pass, the whole file's hash does not.
class FlippingPartialFile final : public platform::PartialFile {
 public:
  // Takes over an already opened file. Each wrapper keeps its own flag, so one wrapper damages one
  // byte of one opening.
  explicit FlippingPartialFile(std::unique_ptr<platform::PartialFile> real)
      : real_(std::move(real)) {}
  // Damages a copy, since the view is not writable, and passes on the same number of bytes. The
  // count in written and every offset stay as with an intact file, so only the content differs.
  Status append(ByteView data, size_t& written) override {
    // An empty append does not use up the flip, and the check also keeps damaged[0] in range.
    if (flipped_ || data.empty()) return real_->append(data, written);
    flipped_ = true;
    Bytes damaged(data.begin(), data.end());
    // Inverting all eight bits changes any byte: 0x00 becomes 0xFF, 0x41 becomes 0xBE.
    damaged[0] ^= 0xFF;
    return real_->append(damaged, written);
  }
  Status sync() override { return real_->sync(); }
  Status close() override { return real_->close(); }

 private:
  std::unique_ptr<platform::PartialFile> real_;
  bool flipped_ = false;
};

// A begin the phone sent, with the file's name from the manifests.
struct Begin {
  // Empty when no manifest seen earlier named the begin's file id.
  std::string fileName;
  int64_t offset = 0;
};

// What the phone sent and the receiver answered, from the recorder, every stream in order.
struct Exchange {
  // Only the phone's records are listed here. The receiver's answers show up as the acks count
  // alone.
  std::vector<uint8_t> kinds;
  std::vector<std::string> manifests;  // raw bodies
  std::vector<Begin> begins;
  // Counts the file bytes a chunk carries, not the record around them, so it can be held against
  // SendOptions::chunkSize.
  size_t maxChunkData = 0;
  int acks = 0;
  std::vector<std::string> cancelled;
  std::vector<std::string> baseline;  // as the chunks left it, sorted once final
  std::vector<std::vector<std::string>> statusQueries;
};

// A body that does not decode fails the test but yields an empty T, so the walk over the remaining
// records goes on.
template <class T>
T decoded(const OpenedRecord& r) {
  auto m = json::decode<T>(asText(r.payload));
  EXPECT_TRUE(m.ok()) << asText(r.payload);
  return m ? std::move(m).value() : T{};
}

// Replays the recorded streams in order. The names map lives across streams, so a begin on a later
// connection can still be named from a manifest sent on an earlier one.
Exchange exchangeOf(const std::vector<RecordingContexts::Seen>& streams) {
  Exchange x;
  std::map<std::string, std::string> names;  // file id -> name
  for (const auto& stream : streams) {
    for (const auto& r : stream.records) {
      x.kinds.push_back(r.type);
      switch (r.type) {
        case kKindManifest: {
          x.manifests.emplace_back(asText(r.payload));
          // Files is a member of the temporary manifest, and the loop's reference to it keeps the
          // whole temporary alive until the loop ends.
          for (const auto& f : decoded<manifest>(r).Files) names[f.ID] = f.Name;
          break;
        }
        case kKindFileBegin: {
          auto b = decoded<fileBegin>(r);
          // The lookup works because the manifest is read before the begins that refer to it.
          x.begins.push_back({names[b.ID], b.Offset});
          break;
        }
        case kKindChunk: {
          auto c = decodeChunk(r.payload);
          EXPECT_TRUE(c.ok());
          if (c) x.maxChunkData = std::max(x.maxChunkData, c->data.size());
          break;
        }
        case kKindCancel:
          x.cancelled.push_back(decoded<cancelMessage>(r).TransferID);
          break;
        case kKindAutoBaselineChunk: {
          auto m = decoded<autoBaselineChunk>(r);
          // A reset drops the keys gathered so far, so a baseline uploaded from the start again is
          // not counted twice.
          if (m.Reset) x.baseline.clear();
          x.baseline.insert(x.baseline.end(), m.Keys.begin(), m.Keys.end());
          // Sorting makes the comparison independent of the order in which the phone sent its
          // keys.
          if (m.Final) std::sort(x.baseline.begin(), x.baseline.end());
          break;
        }
        case kKindAutoStatusQuery:
          x.statusQueries.push_back(decoded<autoStatusQuery>(r).AssetKeys);
          break;
        default:
          break;
      }
    }
    // Replies are kept apart from the phone's records, so they can be counted but not placed
    // between them.
    for (const auto& r : stream.replies) x.acks += r.type == kKindChunkAck ? 1 : 0;
  }
  return x;
}

class PhoneTest : public DevkitTest {
 protected:
  // The hook has to be in place before the receiver starts. Otherwise a stream could reach an
  // engine whose disk never flips.
  void SetUp() override {
    DevkitTest::SetUp();
    // The real engine, its partial files on a disk that flips a byte of the next diskFlips
    // files begun from 0.
    recorded.forward = [this](App& a, StreamStart st) {
      auto ctx = productionStreamServices(a).newRxContext(std::move(st));
      // A context of another type passes through unchanged and no flip happens; the retry test
      // notices that, because diskFlips would then not reach 0.
      if (auto* rx = dynamic_cast<rxContext*>(ctx.get())) {
        rx->openPartial = [this](const std::string& path,
                                 int64_t offset) -> Result<std::unique_ptr<platform::PartialFile>> {
          auto real = platform::openPartialFile(path, offset);
          // A failed open or a resumed file is handed back as it is and uses up no flip. With
          // diskFlips at 2, the next two files begun from 0 are damaged and the third is intact.
          if (!real || offset != 0 || diskFlips.load() <= 0) return real;
          --diskFlips;
          return std::unique_ptr<platform::PartialFile>(
              std::make_unique<FlippingPartialFile>(std::move(*real)));
        };
      }
      return ctx;
    };
    startRecordedReceiver();
  }

  // The file as the receiver saved it in the manual save folder.
  std::string received(const std::string& name) {
    // The marker keeps a missing file apart from one received empty, which reads as "".
    const auto path = box.saveDir() / name;
    return fs::exists(path) ? readFile(path) : "<not received>";
  }

  // Every file the receiver saved for automatic transfers, by name.
  std::map<std::string, std::string> receivedAutomatically() {
    // Keyed by bare file name, so two files of one name in different folders would count as one.
    // Tests that use the count need distinct names.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(box.autoSaveDir())) {
      if (e.is_regular_file()) out[e.path().filename().string()] = readFile(e.path());
    }
    return out;
  }

  // Reads the state file on disk rather than the receiver's memory, so it shows what a restarted
  // receiver would find.
  std::string savedStatus(const std::string& transferID) {
    auto t = decodeTransferState(readFile(box.transferStatePath(transferID)));
    EXPECT_TRUE(t.ok());
    return t ? t->Status : "<unreadable>";
  }

  // Puts a component into the ledger as the receiver records a verified one.
  void storeComponent(const phone::Phone& p, const std::string& assetKey, int64_t component,
                      int64_t count, const fs::path& file) {
    // The ids come from the phone's own state, so the phone has to be registered first. Otherwise
    // the record would belong to no library the later backup asks about.
    transferState t;
    t.AutoDeviceID = p.state().DeviceID;
    t.AutoLibraryID = p.state().Auto.LibraryID;
    fileState f;
    f.AutoAssetKey = assetKey;
    f.AutoComponent = component;
    f.AutoComponentCount = count;
    // No file is written at this path, only the record naming it. The files counted by
    // receivedAutomatically are therefore the ones a backup really sent.
    f.FinalPath = (box.autoSaveDir() / "stored" / file.filename()).string();
    f.Size = static_cast<int64_t>(fs::file_size(file));
    f.SHA256 = hexEncode(platform::sha256(asBytes(readFile(file))));
    EXPECT_TRUE(recordAutoComponent(receiver->ledger, receiver->board, receiver->now, &t, &f).ok());
  }

  // Covers every stream since the test began, so a test with several sends has to compare against
  // a count taken beforehand.
  Exchange exchange() { return exchangeOf(recorded.snapshot()); }

  // Atomic because the test sets it while the receiver's side reads and lowers it when it opens
  // files.
  std::atomic<int> diskFlips{0};
};

// Each case connects in its own way, then checks on the receiver's side that one more stream
// arrived under the expected session and mode. A successful connect on the phone alone would not
// show which path was taken.
TEST_F(PhoneTest, CompletesTheHandshakeWithTheListenerEveryWayIn) {
  auto phone = pairedPhone();
  auto registered = phone->registerForBackup();
  ASSERT_TRUE(registered.ok()) << registered.error();
  ASSERT_TRUE(registered->OK);
  // Both ids exist only after registration, and together they name the session every automatic
  // stream must arrive under.
  const std::string autoSession = autoSessionID(registered->LibraryID, phone->state().DeviceID);
  auto secret = base64Decode(phone->state().Auto.SharedSecret);
  ASSERT_TRUE(secret.ok());

  // Opened on the same state folder as the paired phone, so it has the same pairing and differs
  // only in its route.
  auto viaRelay = phoneOptions("phone");
  viaRelay.route = phone::Route::relay;
  auto relayPhone = phone::Phone::open(viaRelay);
  ASSERT_TRUE(relayPhone.ok());

  // The connection is stored as a function so that it is made in the loop, after the stream count
  // was taken, and not while the table is built.
  struct Case {
    const char* name;
    std::function<Result<std::unique_ptr<phone::PhoneStream>>()> connect;
    std::string sessionID;
    std::string mode;
  };
  const Case cases[] = {
      {"PLV5 direct", [&] { return phone->connectManual(); }, created.id, "Direct"},
      {"PLV5 through the relay",
       [&] {
         // The receiver's tunnel is opened first, so the phone's ticket has a partner to meet at
         // the relay.
         openTunnel(created.receiverRelayTicket, ConnMode::Relay);
         return (*relayPhone)->connectManual();
       },
       created.id, "Relay"},
      {"PLA6 direct", [&] { return phone->connectAuto(phone::AutoVia::trusted); }, autoSession,
       "Auto Direct"},
      {"PLV5 with an automatic token",
       [&] { return phone->connectAuto(phone::AutoVia::sessionPLV5); }, autoSession, "Auto Direct"},
      {"PLA6 through the relay",
       [&]() -> Result<std::unique_ptr<phone::PhoneStream>> {
         // The phone needs the tunnel that this thread opens by polling, so the two must run side
         // by side. One after the other, the phone would wait for a tunnel nobody opens.
         auto joining = std::async(std::launch::async,
                                   [&] { return phone->connectAuto(phone::AutoVia::relay); });
         auto polled =
             pollAndOpenAutoTunnel(phone->state().DeviceID, registered->LibraryID, *secret);
         // Leaving here destroys the future, which waits for the phone's attempt to end, so the
         // references captured by that thread stay valid.
         if (!polled) return polled.takeError();
         return joining.get();
       },
       autoSession, "Auto Relay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = recorded.snapshot().size();
    auto stream = c.connect();
    ASSERT_TRUE(stream.ok()) << stream.error();
    // The phone may return from connect before the recorder has noted the stream, so the snapshot
    // is taken only once the count has grown.
    ASSERT_TRUE(recorded.waitStreams(before + 1, 10s));
    // The cases run one at a time, so the newest stream belongs to this case.
    const auto seen = recorded.snapshot().back();
    EXPECT_EQ(seen.sessionID, c.sessionID);
    EXPECT_EQ(modeName(seen.receiveMode), c.mode);
  }
}

TEST_F(PhoneTest, ReportsARefusedHandshakeInsteadOfWaiting) {
  auto phone = pairedPhone();
  ASSERT_TRUE(phone->registerForBackup().ok());
  auto o = phoneOptions("phone");
  o.direct = {receiverAddress()};
  // The clock runs 301 seconds behind the receiver's, so the handshake carries a time the receiver
  // is expected to refuse.
  o.clock = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() -
           301;
  };
  auto late = phone::Phone::open(o);
  ASSERT_TRUE(late.ok());
  // Opening the phone needs no network and succeeds; the refusal can only come here.
  auto stream = (*late)->connectAuto(phone::AutoVia::trusted);
  ASSERT_FALSE(stream.ok());
  // The text matters: a timeout or a dropped connection would also be an error, but not the
  // explicit answer the phone should report.
  EXPECT_NE(stream.error().find("handshake refused"), std::string::npos) << stream.error();
}

TEST_F(PhoneTest, SendsFilesInCheckedChunksAndReadsTheReceipts) {
  auto phone = pairedPhone();
  auto empty = sample("DCIM/EMPTY.JPG", 0);
  // 5,243,003 bytes need at least 81 chunks of 65,536 bytes: 80 full ones and 123 bytes over.
  auto big = sample("DCIM/IMG_0001.MOV", (5 << 20) + 123);
  auto small = sample("DCIM/IMG_0002.HEIC", 1000);
  phone::SendOptions o;
  o.chunkSize = 64 * 1024;
  auto r = phone->send({empty, big, small}, o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->allOK());
  EXPECT_EQ(received("EMPTY.JPG"), readFile(empty));
  EXPECT_EQ(received("IMG_0001.MOV"), readFile(big));
  EXPECT_EQ(received("IMG_0002.HEIC"), readFile(small));
  // Counts file contents only: 0 + 5,243,003 + 1,000 = 5,244,003.
  EXPECT_EQ(r->bytesSent, (5 << 20) + 123 + 1000);

  const Exchange x = exchange();
  ASSERT_GE(x.kinds.size(), 2u);
  EXPECT_EQ(x.kinds[0], 30) << "the phone says it is preparing first";
  EXPECT_EQ(x.kinds[1], 21);
  EXPECT_LE(x.maxChunkData, 64u * 1024);
  EXPECT_GE(x.acks, 1);
  // The phone's count equals the recorder's, so no acknowledgement went unread before the send
  // returned.
  EXPECT_EQ(r->chunkAcks, x.acks);
  for (const auto& b : x.begins) EXPECT_EQ(b.offset, 0) << b.fileName;

  // Parsed as plain JSON instead of through the manifest type, so the member names on the wire are
  // checked as well and an absent member can be seen.
  auto manifest = json::parse(x.manifests.at(0));
  ASSERT_TRUE(manifest.ok());
  EXPECT_TRUE(safeID(manifest->value("transferId", "")));
  // A manual send leaves the member out altogether; the backup test expects "automatic" there.
  EXPECT_FALSE(manifest->contains("kind"));
  const auto& files = (*manifest)["files"];
  // The files stand in the order given to send, which makes index 1 the video.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[1].value("name", ""), "IMG_0001.MOV");
  EXPECT_EQ(files[1].value("size", int64_t{0}), (5 << 20) + 123);
  EXPECT_EQ(files[1].value("mime", ""), "video/quicktime");
  EXPECT_EQ(files[1].value("sha256", ""), hexEncode(platform::sha256(asBytes(readFile(big)))));
  for (const auto& f : files) {
    EXPECT_TRUE(safeID(f.value("id", "")));
    // What the receiver saved has the hash the phone announced.
    EXPECT_EQ(hexEncode(platform::sha256(asBytes(received(f.value("name", ""))))),
              f.value("sha256", ""));
  }
  EXPECT_EQ(savedStatus(r->transferId), "completed");
  EXPECT_TRUE(phone->state().Transfers.empty()) << "a finished transfer is forgotten";
}

TEST_F(PhoneTest, SecondSendAfterAnInterruptionResumesAtThePlanOffset) {
  auto phone = pairedPhone();
  auto big = sample("IMG_0100.MOV", 3 << 20);
  auto small = sample("IMG_0101.JPG", 2000);
  phone::SendOptions o;
  // The odd 7 puts the stop at 1,048,583 bytes, off any round boundary, so an offset rounded to a
  // chunk would show.
  o.stopAfterBytes = (1 << 20) + 7;
  auto first = phone->send({big, small}, o);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first->interrupted);
  ASSERT_EQ(phone->state().Transfers.size(), 1u);
  // The receiver must have put the first stream aside before the phone returns, or the resume
  // offset could be behind what was sent.
  ASSERT_TRUE(recorded.waitPaused(1, 10s));

  // A new process of the phone, from the same state folder.
  auto o2 = phoneOptions("phone");
  o2.direct = {receiverAddress()};
  auto again = phone::Phone::open(o2);
  ASSERT_TRUE(again.ok());
  auto second = (*again)->send({big, small}, {});
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->allOK());
  EXPECT_EQ(second->transferId, first->transferId);
  // The second run sends only the rest: 3,145,728 + 2,000 - 1,048,583 = 2,099,145 bytes.
  EXPECT_EQ(second->bytesSent, (3 << 20) + 2000 - ((1 << 20) + 7));
  EXPECT_EQ(received("IMG_0100.MOV"), readFile(big));
  EXPECT_EQ(received("IMG_0101.JPG"), readFile(small));
  const Exchange x = exchange();
  // The big file at 0, the big file again at 1,048,583, then the small one. The first run stopped
  // inside the big file and never began the small one.
  ASSERT_EQ(x.begins.size(), 3u);
  EXPECT_EQ(x.begins[1].fileName, "IMG_0100.MOV");
  EXPECT_EQ(x.begins[1].offset, (1 << 20) + 7);
  EXPECT_EQ(savedStatus(second->transferId), "completed");
  EXPECT_TRUE((*again)->state().Transfers.empty());
}

TEST_F(PhoneTest, HashMismatchReceiptIsRetriedOnceFromZero) {
  auto phone = pairedPhone();
  // With 1 flip the first attempt is damaged and the retry is intact. With 2 both are damaged, and
  // the phone must give up and report the error.
  for (int failures : {1, 2}) {
    SCOPED_TRACE(failures);
    // A new name for each round, IMG_0201.JPG and IMG_0202.JPG, keeps the file saved in the first
    // round from answering for the second.
    auto file = sample("IMG_020" + std::to_string(failures) + ".JPG", 70'000);
    diskFlips = failures;
    const size_t before = exchange().begins.size();
    auto r = phone->send({file}, {});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->allOK(), failures == 1);
    if (failures == 2) {
      EXPECT_EQ(r->files[0].error.rfind("SHA-256 mismatch", 0), 0u);
    }
    // Zero means each planned flip met a file begun from 0, so the retry really started over.
    EXPECT_EQ(diskFlips.load(), 0);
    const Exchange x = exchange();
    ASSERT_EQ(x.begins.size(), before + 2) << "one retry, not more";
    EXPECT_EQ(x.begins.back().offset, 0);
    // A file that failed twice must not appear in the save folder, not even damaged.
    EXPECT_EQ(received(file.filename().string()),
              failures == 1 ? readFile(file) : "<not received>");
  }
}

TEST_F(PhoneTest, CancelIsAnsweredAndTheTransferForgotten) {
  auto phone = pairedPhone();
  phone::SendOptions o;
  // Stopping after 10 of 5,000 bytes leaves an unfinished transfer on both sides, which is what
  // there is to cancel.
  o.stopAfterBytes = 10;
  auto sent = phone->send({sample("IMG_0300.JPG", 5000)}, o);
  ASSERT_TRUE(sent.ok());
  auto r = phone->cancel(sent->transferId);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->OK);
  EXPECT_EQ(r->TransferID, sent->transferId);
  EXPECT_TRUE(phone->state().Transfers.empty());
  EXPECT_EQ(exchange().cancelled, std::vector<std::string>{sent->transferId});
  EXPECT_EQ(savedStatus(sent->transferId), "cancelled");
}

TEST_F(PhoneTest, RegistrationSharesTheSecretTheReceiverKeeps) {
  auto phone = pairedPhone();
  auto ack = phone->registerForBackup();
  ASSERT_TRUE(ack.ok()) << ack.error();
  const auto& saved = phone->state().Auto;
  // Held to the end of the test, because device below is a reference into the ledger that the
  // running receiver shares.
  std::lock_guard lock(receiver->ledger.autoMu);
  EXPECT_EQ(saved.LibraryID, receiver->ledger.autoLedger->LibraryID);
  auto& device = receiver->ledger.autoLedger->Devices.at(phone->state().DeviceID);
  EXPECT_EQ(device.SharedSecret, saved.SharedSecret);
  auto secret = base64Decode(saved.SharedSecret);
  ASSERT_TRUE(secret.ok());
  // Measured after decoding; the Base64 text itself is longer.
  EXPECT_EQ(secret->size(), 32u);
  EXPECT_TRUE(safeID(phone->state().DeviceID));
}

// Four files form three assets. With one asset and one component already recorded on the PC, two
// files are left to send: the live photo's still image and IMG_0002.JPG.
TEST_F(PhoneTest, BackupSendsOnlyWhatThePCLacks) {
  auto phone = pairedPhone();
  ASSERT_TRUE(phone->registerForBackup().ok());
  sample("DCIM/IMG_0001.HEIC", 3000);  // a live photo: two components
  sample("DCIM/IMG_0001.MOV", 9000);
  sample("DCIM/IMG_0002.JPG", 4000);
  sample("DCIM/IMG_0003.JPG", 5000);
  auto assets = phone::scanAssets(tmp.path() / "camera");
  ASSERT_EQ(assets.size(), 3u);
  for (const auto& a : assets) EXPECT_TRUE(validAutoKey(a.key));
  // What the PC holds is looked up by key, so a key that changed between two scans would make
  // stored photos look new.
  EXPECT_EQ(phone::scanAssets(tmp.path() / "camera")[0].key, assets[0].key) << "keys are stable";
  const std::string livePhoto = assets[0].key;
  // The PC holds all of the third asset and the live photo's video already.
  ASSERT_EQ(assets[0].components.size(), 2u);
  // Components count from 0: this is number 0 of 1, the whole asset, and the next call stores
  // number 1 of 2, the video alone.
  storeComponent(*phone, assets[2].key, 0, 1, assets[2].components.at(0));
  storeComponent(*phone, livePhoto, 1, 2, assets[0].components[1]);

  phone::BackupOptions o;
  o.uploadBaseline = true;
  auto r = phone->backup(tmp.path() / "camera", o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->sent);
  EXPECT_TRUE(r->transfer.allOK());
  // The live photo is not listed, since one of its two components is still missing.
  EXPECT_EQ(r->plan.completed, std::vector<std::string>{assets[2].key});
  EXPECT_EQ(r->plan.baselineKeys, 3u);

  std::vector<std::string> keys = {assets[0].key, assets[1].key, assets[2].key};
  // Sorted like Exchange::baseline; keys need not sort in the order of the file names.
  std::sort(keys.begin(), keys.end());
  const Exchange x = exchange();
  EXPECT_EQ(x.baseline, keys);
  {
    std::lock_guard lock(receiver->ledger.autoMu);
    // A copy, so that sorting it leaves the receiver's own list as it was.
    auto held = receiver->ledger.autoLedger->Devices.at(phone->state().DeviceID).Baseline;
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, keys) << "the receiver keeps the baseline";
  }
  ASSERT_EQ(x.statusQueries.size(), 1u);
  EXPECT_EQ(x.statusQueries[0].size(), 3u);
  auto manifest = json::parse(x.manifests.at(0));
  ASSERT_TRUE(manifest.ok());
  EXPECT_EQ(manifest->value("kind", ""), "automatic");
  EXPECT_EQ(manifest->value("deviceId", ""), phone->state().DeviceID);
  EXPECT_EQ(manifest->value("libraryId", ""), phone->state().Auto.LibraryID);
  const auto& files = (*manifest)["files"];
  // Both parts of the live photo and IMG_0002.JPG. The video is announced although the PC has it,
  // so the manifest describes the asset completely.
  ASSERT_EQ(files.size(), 3u) << "the stored asset is left out";
  EXPECT_EQ(files[0].value("assetKey", ""), livePhoto);
  EXPECT_EQ(files[0].value("assetComponentCount", 0), 2);
  EXPECT_EQ(files[1].value("assetComponent", 0), 1);
  ASSERT_EQ(x.begins.size(), 2u) << "the stored component is not sent again";
  EXPECT_EQ(x.begins[0].fileName, "IMG_0001.HEIC");
  EXPECT_EQ(x.begins[1].fileName, "IMG_0002.JPG");
  const auto saved = receivedAutomatically();
  EXPECT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved.at("IMG_0001.HEIC"), readFile(assets[0].components[0]));
  EXPECT_EQ(saved.at("IMG_0002.JPG"), readFile(assets[1].components.at(0)));
  // Index 1 is the announced video, reported as present instead of sent.
  EXPECT_TRUE(r->transfer.files[1].alreadyThere);
}

}  // namespace
}  // namespace pelicove::testing
