// The reference phone against the receiver's listener and handshakes, with a stand-in receive
// engine behind them: every way in (both magics, direct and relay), sending with resume,
// cancel, registration and an Auto Backup run that sends only what the PC lacks.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "base/codec.h"
#include "base/ids.h"
#include "devkit_harness.h"
#include "devkit_standin.h"
#include "platform/crypto.h"

namespace pelicove::testing {
namespace {

// The automatic session check as the description defines it, for the "PLV5" form.
Status checkAutoToken(App& a, const std::string& sessionID, const std::string& token) {
  auto ids = parseAutoSessionID(sessionID);
  if (!ids) return fail("bad session");
  const std::string& library = ids->libraryID;
  const std::string& device = ids->deviceID;
  std::string secretB64;
  {
    std::lock_guard lock(a.ledger.autoMu);
    if (!a.ledger.autoLedger || a.ledger.autoLedger->LibraryID != library) return fail("library");
    auto it = a.ledger.autoLedger->Devices.find(device);
    if (it == a.ledger.autoLedger->Devices.end()) return fail("device");
    secretB64 = it->second.SharedSecret;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1)
    parts.push_back(token.substr(start, dot - start));
  parts.push_back(token.substr(start));
  if (parts.size() != 4 || parts[0] != "v1" || parts[2].size() != 32 || !hexDecode(parts[2]))
    return fail("form");
  int64_t ts = std::stoll(parts[1]);
  int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(a.now().time_since_epoch()).count();
  if (std::llabs(now - ts) > 300) return fail("time");
  auto secret = base64Decode(secretB64);
  if (!secret || secret->size() != 32) return fail("secret");
  std::string message = "Pelicove-auto-plv5-v1|" + sessionID + "|" + parts[1] + "|" + parts[2];
  if (base64Encode(platform::hmacSha256(*secret, asBytes(message))) != parts[3])
    return fail("value");
  return {};
}

class PhoneTest : public DevkitTest {
 protected:
  void startStandIn() {
    startReceiver([this](App& a) {
      standin = std::make_unique<StandInReceiver>(a);
      a.services.newRxContext = [s = standin.get()](App&, StreamStart st) { return s->make(st); };
      a.services.validateAutoPLV5Session = checkAutoToken;
    });
  }

  std::unique_ptr<phone::Phone> pairedPhone(phone::PhoneOptions o = {}) {
    created = createSession();
    if (o.stateDir.empty()) {
      o = phoneOptions("phone");
      o.direct = {receiverAddress()};
    }
    auto p = phone::Phone::open(o);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
    auto paired = (*p)->pair(created.pairingURI);
    EXPECT_TRUE(paired.ok()) << (paired.ok() ? "" : paired.error());
    return std::move(*p);
  }

  std::filesystem::path sample(const std::string& relative, size_t size) {
    auto path = tmp.path() / "camera" / relative;
    std::filesystem::create_directories(path.parent_path());
    Bytes data(size);
    EXPECT_TRUE(platform::randomFill(data).ok());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
    return path;
  }

  std::string received(const std::string& name) {
    std::lock_guard lock(standin->mu);
    for (const auto& [tid, t] : standin->transfers) {
      for (const auto& [id, f] : t.files) {
        if (f.name == name && f.completed) return std::string(asText(f.data));
      }
    }
    return "<not received>";
  }

  std::unique_ptr<StandInReceiver> standin;
  CreatedSession created;
};

TEST_F(PhoneTest, CompletesTheHandshakeWithTheListenerEveryWayIn) {
  startStandIn();
  auto phone = pairedPhone();
  auto registered = phone->registerForBackup();
  ASSERT_TRUE(registered.ok()) << registered.error();
  ASSERT_TRUE(registered->OK);
  const std::string autoSession = autoSessionID(registered->LibraryID, phone->state().DeviceID);
  auto secret = base64Decode(phone->state().Auto.SharedSecret);
  ASSERT_TRUE(secret.ok());

  auto viaRelay = phoneOptions("phone");
  viaRelay.route = phone::Route::relay;
  auto relayPhone = phone::Phone::open(viaRelay);
  ASSERT_TRUE(relayPhone.ok());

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
         auto joining = std::async(std::launch::async,
                                   [&] { return phone->connectAuto(phone::AutoVia::relay); });
         auto polled =
             pollAndOpenAutoTunnel(phone->state().DeviceID, registered->LibraryID, *secret);
         if (!polled) return polled.takeError();
         return joining.get();
       },
       autoSession, "Auto Relay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = 0;
    {
      std::lock_guard lock(standin->mu);
      before = standin->streams.size();
    }
    auto stream = c.connect();
    ASSERT_TRUE(stream.ok()) << stream.error();
    ASSERT_TRUE(standin->waitFor([&] { return standin->streams.size() > before; }, 10s));
    std::lock_guard lock(standin->mu);
    EXPECT_EQ(standin->streams.back().first, c.sessionID);
    EXPECT_EQ(standin->streams.back().second, c.mode);
  }
}

TEST_F(PhoneTest, ReportsARefusedHandshakeInsteadOfWaiting) {
  startStandIn();
  auto phone = pairedPhone();
  ASSERT_TRUE(phone->registerForBackup().ok());
  auto o = phoneOptions("phone");
  o.direct = {receiverAddress()};
  o.clock = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() -
           301;
  };
  auto late = phone::Phone::open(o);
  ASSERT_TRUE(late.ok());
  auto stream = (*late)->connectAuto(phone::AutoVia::trusted);
  ASSERT_FALSE(stream.ok());
  EXPECT_NE(stream.error().find("handshake refused"), std::string::npos) << stream.error();
}

TEST_F(PhoneTest, SendsFilesInCheckedChunksAndReadsTheReceipts) {
  startStandIn();
  auto phone = pairedPhone();
  auto empty = sample("DCIM/EMPTY.JPG", 0);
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
  EXPECT_EQ(r->bytesSent, (5 << 20) + 123 + 1000);

  std::lock_guard lock(standin->mu);
  ASSERT_GE(standin->kinds.size(), 2u);
  EXPECT_EQ(standin->kinds[0], 30) << "the phone says it is preparing first";
  EXPECT_EQ(standin->kinds[1], 21);
  EXPECT_LE(standin->maxChunkData, 64u * 1024);
  EXPECT_GE(standin->acksSent, 1);
  EXPECT_EQ(r->chunkAcks, standin->acksSent);
  for (const auto& b : standin->begins) EXPECT_EQ(b.offset, 0) << b.fileName;

  auto manifest = json::parse(standin->manifests.at(0));
  ASSERT_TRUE(manifest.ok());
  EXPECT_TRUE(safeID(manifest->value("transferId", "")));
  EXPECT_FALSE(manifest->contains("kind"));
  const auto& files = (*manifest)["files"];
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[1].value("name", ""), "IMG_0001.MOV");
  EXPECT_EQ(files[1].value("size", int64_t{0}), (5 << 20) + 123);
  EXPECT_EQ(files[1].value("mime", ""), "video/quicktime");
  EXPECT_EQ(files[1].value("sha256", ""), hexEncode(platform::sha256(asBytes(readFile(big)))));
  for (const auto& f : files) EXPECT_TRUE(safeID(f.value("id", "")));
  EXPECT_TRUE(phone->state().Transfers.empty()) << "a finished transfer is forgotten";
}

TEST_F(PhoneTest, SecondSendAfterAnInterruptionResumesAtThePlanOffset) {
  startStandIn();
  auto phone = pairedPhone();
  auto big = sample("IMG_0100.MOV", 3 << 20);
  auto small = sample("IMG_0101.JPG", 2000);
  phone::SendOptions o;
  o.stopAfterBytes = (1 << 20) + 7;
  auto first = phone->send({big, small}, o);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first->interrupted);
  ASSERT_EQ(phone->state().Transfers.size(), 1u);
  ASSERT_TRUE(standin->waitFor([&] { return standin->streamsEnded == 1; }, 10s));

  // A new process of the phone, from the same state folder.
  auto o2 = phoneOptions("phone");
  o2.direct = {receiverAddress()};
  auto again = phone::Phone::open(o2);
  ASSERT_TRUE(again.ok());
  auto second = (*again)->send({big, small}, {});
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->allOK());
  EXPECT_EQ(second->transferId, first->transferId);
  EXPECT_EQ(second->bytesSent, (3 << 20) + 2000 - ((1 << 20) + 7));
  EXPECT_EQ(received("IMG_0100.MOV"), readFile(big));
  EXPECT_EQ(received("IMG_0101.JPG"), readFile(small));
  std::lock_guard lock(standin->mu);
  ASSERT_EQ(standin->begins.size(), 3u);
  EXPECT_EQ(standin->begins[1].fileName, "IMG_0100.MOV");
  EXPECT_EQ(standin->begins[1].offset, (1 << 20) + 7);
  EXPECT_TRUE((*again)->state().Transfers.empty());
}

TEST_F(PhoneTest, HashMismatchReceiptIsRetriedOnceFromZero) {
  startStandIn();
  auto phone = pairedPhone();
  for (int failures : {1, 2}) {
    SCOPED_TRACE(failures);
    auto file = sample("IMG_020" + std::to_string(failures) + ".JPG", 70'000);
    size_t before = 0;
    {
      std::lock_guard lock(standin->mu);
      standin->hashFailures = failures;
      before = standin->begins.size();
    }
    auto r = phone->send({file}, {});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->allOK(), failures == 1);
    if (failures == 2) {
      EXPECT_EQ(r->files[0].error.rfind("SHA-256 mismatch", 0), 0u);
    }
    std::lock_guard lock(standin->mu);
    ASSERT_EQ(standin->begins.size(), before + 2) << "one retry, not more";
    EXPECT_EQ(standin->begins.back().offset, 0);
  }
}

TEST_F(PhoneTest, CancelIsAnsweredAndTheTransferForgotten) {
  startStandIn();
  auto phone = pairedPhone();
  phone::SendOptions o;
  o.stopAfterBytes = 10;
  auto sent = phone->send({sample("IMG_0300.JPG", 5000)}, o);
  ASSERT_TRUE(sent.ok());
  auto r = phone->cancel(sent->transferId);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->OK);
  EXPECT_EQ(r->TransferID, sent->transferId);
  EXPECT_TRUE(phone->state().Transfers.empty());
  std::lock_guard lock(standin->mu);
  EXPECT_EQ(standin->cancelled, std::vector<std::string>{sent->transferId});
}

TEST_F(PhoneTest, RegistrationSharesTheSecretTheReceiverKeeps) {
  startStandIn();
  auto phone = pairedPhone();
  auto ack = phone->registerForBackup();
  ASSERT_TRUE(ack.ok()) << ack.error();
  const auto& saved = phone->state().Auto;
  std::lock_guard lock(receiver->ledger.autoMu);
  EXPECT_EQ(saved.LibraryID, receiver->ledger.autoLedger->LibraryID);
  auto& device = receiver->ledger.autoLedger->Devices.at(phone->state().DeviceID);
  EXPECT_EQ(device.SharedSecret, saved.SharedSecret);
  auto secret = base64Decode(saved.SharedSecret);
  ASSERT_TRUE(secret.ok());
  EXPECT_EQ(secret->size(), 32u);
  EXPECT_TRUE(safeID(phone->state().DeviceID));
}

TEST_F(PhoneTest, BackupSendsOnlyWhatThePCLacks) {
  startStandIn();
  auto phone = pairedPhone();
  ASSERT_TRUE(phone->registerForBackup().ok());
  sample("DCIM/IMG_0001.HEIC", 3000);  // a live photo: two components
  sample("DCIM/IMG_0001.MOV", 9000);
  sample("DCIM/IMG_0002.JPG", 4000);
  sample("DCIM/IMG_0003.JPG", 5000);
  auto assets = phone::scanAssets(tmp.path() / "camera");
  ASSERT_EQ(assets.size(), 3u);
  for (const auto& a : assets) EXPECT_TRUE(validAutoKey(a.key));
  EXPECT_EQ(phone::scanAssets(tmp.path() / "camera")[0].key, assets[0].key) << "keys are stable";
  const std::string livePhoto = assets[0].key;
  {
    std::lock_guard lock(standin->mu);
    standin->completedAssets = {assets[2].key};
    standin->storedComponents = {livePhoto + "/1"};
  }

  phone::BackupOptions o;
  o.uploadBaseline = true;
  auto r = phone->backup(tmp.path() / "camera", o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->sent);
  EXPECT_TRUE(r->transfer.allOK());
  EXPECT_EQ(r->plan.completed, std::vector<std::string>{assets[2].key});
  EXPECT_EQ(r->plan.baselineKeys, 3u);

  std::lock_guard lock(standin->mu);
  std::vector<std::string> keys = {assets[0].key, assets[1].key, assets[2].key};
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(standin->baseline, keys);
  ASSERT_EQ(standin->statusQueries.size(), 1u);
  EXPECT_EQ(standin->statusQueries[0].size(), 3u);
  auto manifest = json::parse(standin->manifests.at(0));
  ASSERT_TRUE(manifest.ok());
  EXPECT_EQ(manifest->value("kind", ""), "automatic");
  EXPECT_EQ(manifest->value("deviceId", ""), phone->state().DeviceID);
  EXPECT_EQ(manifest->value("libraryId", ""), phone->state().Auto.LibraryID);
  const auto& files = (*manifest)["files"];
  ASSERT_EQ(files.size(), 3u) << "the stored asset is left out";
  EXPECT_EQ(files[0].value("assetKey", ""), livePhoto);
  EXPECT_EQ(files[0].value("assetComponentCount", 0), 2);
  EXPECT_EQ(files[1].value("assetComponent", 0), 1);
  ASSERT_EQ(standin->begins.size(), 2u) << "the stored component is not sent again";
  EXPECT_EQ(standin->begins[0].fileName, "IMG_0001.HEIC");
  EXPECT_EQ(standin->begins[1].fileName, "IMG_0002.JPG");
  EXPECT_TRUE(r->transfer.files[1].alreadyThere);
}

}  // namespace
}  // namespace pelicove::testing
