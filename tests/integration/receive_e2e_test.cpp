// The reference phone against the real receive path of an in-process receiver, over loopback:
// what lands in the save folder after collisions, interruptions, cancels and automatic resends.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <map>

#include "base/utf8_path.h"
#include "devkit_harness.h"
#include "phone/backup.h"
#include "platform/crypto.h"
#include "receive/stream_transfer.h"
#include "transfer/transfer_state.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;

// Every regular file under a folder, by path relative to it, with its content.
std::map<std::string, std::string> folderContents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[utf8Path(fs::relative(e.path(), dir))] = readFile(e.path());
  }
  return out;
}

class ReceiveE2ETest : public DevkitTest {
 protected:
  fs::path saveDir() { return box.saveDir(); }
  fs::path autoDir() { return box.autoSaveDir(); }
  fs::path transfersDir() { return box.transfersRoot(); }

  void start() { startReceiver(); }

  std::unique_ptr<phone::Phone> pairedPhone(const std::string& name = "phone") {
    created = createSession();
    auto p = openPhone(name);
    auto paired = p->pair(created.pairingURI);
    EXPECT_TRUE(paired.ok()) << (paired.ok() ? "" : paired.error());
    return p;
  }

  // The same phone as a second process: a copy of its state folder.
  std::unique_ptr<phone::Phone> samePhoneAgain(const std::string& from, const std::string& to) {
    fs::copy(tmp.path() / from, tmp.path() / to, fs::copy_options::recursive);
    return openPhone(to);
  }

  // The one transfer folder the receiver made.
  fs::path onlyTransfer() {
    fs::path found;
    waitUntil([&] {
      if (!fs::exists(transfersDir())) return false;
      for (const auto& e : fs::directory_iterator(transfersDir())) found = e.path();
      return !found.empty();
    });
    return found;
  }
};

TEST_F(ReceiveE2ETest, ManualTransferGivesACollidingNameAUniqueOneAndLeavesTheOldFile) {
  start();
  writeFile(saveDir() / "IMG_0001.JPG", "already here");
  auto phone = pairedPhone();
  auto a = sample("IMG_0001.JPG", 70'000);
  auto b = sample("IMG_0002.MOV", (2 << 20) + 5);
  auto c = sample("IMG_0003.HEIC", 0);
  phone::SendOptions o;
  o.chunkSize = 64 * 1024;
  auto r = phone->send({a, b, c}, o);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->allOK());

  auto saved = folderContents(saveDir());
  EXPECT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved["IMG_0001.JPG"], "already here");
  const std::string renamed = r->files[0].name;
  EXPECT_NE(renamed, "IMG_0001.JPG");
  EXPECT_EQ(saved[renamed], readFile(a));
  EXPECT_EQ(saved["IMG_0002.MOV"], readFile(b));
  EXPECT_TRUE(saved.contains("IMG_0003.HEIC"));
  EXPECT_EQ(saved["IMG_0003.HEIC"], "");
}

TEST_F(ReceiveE2ETest, PhoneThatDropsMidFileResumesAndEveryFileArrivesOnce) {
  start();
  auto phone = pairedPhone();
  auto big = sample("IMG_0100.MOV", (6 << 20) + 321);
  auto small = sample("IMG_0101.JPG", 3000);
  phone::SendOptions o;
  o.chunkSize = 64 * 1024;
  o.stopAfterBytes = (5 << 20) + 17;  // past the first 4 MiB acknowledgement, inside the file
  auto first = phone->send({big, small}, o);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->interrupted);

  auto again = samePhoneAgain("phone", "phone-again");
  auto second = again->send({big, small}, {});
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_TRUE(second->allOK());
  EXPECT_EQ(second->transferId, first->transferId);
  EXPECT_GT(second->files[0].beganAt, 0) << "resumed, not sent from the start";
  EXPECT_LT(second->bytesSent, (6 << 20) + 321 + 3000);

  auto saved = folderContents(saveDir());
  EXPECT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved["IMG_0100.MOV"], readFile(big));
  EXPECT_EQ(saved["IMG_0101.JPG"], readFile(small));
  auto state = decodeTransferState(readFile(onlyTransfer() / "state.json"));
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_TRUE(allCompleted(*state));
}

TEST_F(ReceiveE2ETest, CancelFromASecondConnectionStopsTheWriterAndRemovesItsPart) {
  start();
  auto phone = pairedPhone();
  auto other = samePhoneAgain("phone", "phone-other");
  auto big = sample("IMG_0300.MOV", 8 << 20);

  // The writer stops after its second chunk until the cancel was answered, so the cancel
  // meets a transfer that is being written.
  std::promise<void> cancelled;
  auto cancelledFuture = cancelled.get_future().share();
  std::promise<void> writing;
  bool signalled = false;
  phone::SendOptions o;
  o.chunkSize = 64 * 1024;
  o.onProgress = [&](const phone::SendProgress& p) {
    if (signalled || p.sentTotal < 2 * 64 * 1024) return;
    signalled = true;
    writing.set_value();
    cancelledFuture.wait();
  };
  auto sending = std::async(std::launch::async, [&] { return phone->send({big}, o); });
  writing.get_future().wait();
  const fs::path dir = onlyTransfer();
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".part" && fs::file_size(e.path()) > 0) return true;
    return false;
  }));

  auto answer = other->cancel(utf8Path(dir.filename()));
  cancelled.set_value();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(answer->OK);
  auto sent = sending.get();
  EXPECT_TRUE(!sent.ok() || !sent->allOK()) << "the writer's stream was closed";

  ASSERT_TRUE(waitUntil([&] {
    auto t = decodeTransferState(readFile(dir / "state.json"));
    return t.ok() && t->Status == "cancelled";
  }));
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".part");
  EXPECT_TRUE(folderContents(saveDir()).empty());
}

// The first stream stops sending half way through a large file while its chunks are being read
// ahead; the same phone's second process takes the transfer over and sends the rest. The file
// is published once and whole: nothing the first stream read ahead reaches it afterwards.
TEST_F(ReceiveE2ETest, ATransferTakenOverWhileChunksAreReadAheadIsPublishedWhole) {
  start();
  auto phone = pairedPhone();
  auto big = sample("IMG_0400.MOV", (8 << 20) + 77);

  std::promise<void> takenOver;
  auto takenOverFuture = takenOver.get_future().share();
  std::promise<int64_t> stopped;
  bool signalled = false;
  phone::SendOptions o;
  o.chunkSize = 64 * 1024;
  o.onProgress = [&](const phone::SendProgress& p) {
    if (signalled || p.sentTotal < (3 << 20)) return;
    signalled = true;
    stopped.set_value(p.sentTotal);
    takenOverFuture.wait();
  };
  auto first = std::async(std::launch::async, [&] { return phone->send({big}, o); });
  const int64_t sent = stopped.get_future().get();
  const fs::path dir = onlyTransfer();
  ASSERT_FALSE(dir.empty());
  // Everything the first stream sent is written before the second one asks for the plan.
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".part" && static_cast<int64_t>(fs::file_size(e.path())) == sent)
        return true;
    return false;
  }));

  // The copy knows the transfer, which the first process recorded before it connected.
  auto again = samePhoneAgain("phone", "phone-again");
  auto second = again->send({big}, {});
  takenOver.set_value();
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_TRUE(second->allOK());
  EXPECT_EQ(second->files[0].beganAt, sent) << "resumed where the first stream stopped";
  auto firstResult = first.get();
  EXPECT_TRUE(!firstResult.ok() || !firstResult->allOK()) << "the first stream was closed";

  auto saved = folderContents(saveDir());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved["IMG_0400.MOV"], readFile(big));
}

TEST_F(ReceiveE2ETest, AutomaticResendOfStoredComponentsIsPlannedAsCompleted) {
  start();
  auto phone = pairedPhone();
  auto registered = phone->registerForBackup();
  ASSERT_TRUE(registered.ok()) << registered.error();
  ASSERT_TRUE(registered->OK);
  sample("DCIM/IMG_0001.HEIC", 3000);  // a live photo: two components
  sample("DCIM/IMG_0001.MOV", 9000);
  sample("DCIM/IMG_0002.JPG", 4000);
  auto first = phone->backup(tmp.path() / "camera", {});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->sent);
  ASSERT_TRUE(first->transfer.allOK());
  const auto stored = folderContents(autoDir());
  EXPECT_EQ(stored.size(), 3u);

  // The same components again under a new transfer id, as a phone that lost its memory would.
  phone::OutgoingTransfer again;
  again.transferId = "resend-" + phone->state().DeviceID.substr(0, 8);
  again.automatic = true;
  again.deviceId = phone->state().DeviceID;
  again.deviceName = phone->state().DeviceName;
  again.libraryId = phone->state().Auto.LibraryID;
  int n = 0;
  for (const auto& asset : phone::scanAssets(tmp.path() / "camera")) {
    for (size_t i = 0; i < asset.components.size(); ++i) {
      auto f = phone::describeFile(asset.components[i], "file-000" + std::to_string(++n));
      ASSERT_TRUE(f.ok()) << f.error();
      f->assetKey = asset.key;
      f->assetComponent = static_cast<int64_t>(i);
      f->assetComponentCount = static_cast<int64_t>(asset.components.size());
      again.files.push_back(*f);
    }
  }
  auto stream = phone->connectAuto(phone::AutoVia::trusted);
  ASSERT_TRUE(stream.ok()) << stream.error();
  auto r = phone::sendTransfer(**stream, again, {});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->files.size(), 3u);
  for (const auto& f : r->files) {
    EXPECT_TRUE(f.alreadyThere) << f.name;
    EXPECT_TRUE(f.ok) << f.name << ": " << f.error;
  }
  EXPECT_EQ(r->bytesSent, 0);
  EXPECT_EQ(folderContents(autoDir()), stored);
}

// A file system that fills up, as the folder of partial files or as the save folder: the
// stream ends, nothing half-written stays visible, and the same transfer completes once the
// folder has room again.
TEST_F(ReceiveE2ETest, FullFolderEndsTheStreamAndTheTransferCompletesOnceThereIsRoom) {
  struct Case {
    const char* name;
    bool partialFiles;
  };
  const Case cases[] = {
      {"partial files", true},
      {"save folder", false},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = c.partialFiles ? transfersDir() : saveDir();
    fs::create_directories(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2m") != 0) {
      GTEST_SKIP() << "cannot mount a small file system here (" << std::strerror(errno)
                   << "): needs root with mount rights";
    }
    struct Unmount {
      fs::path p;
      ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{folder};

    auto phone = pairedPhone(std::string("phone-") + c.name[0]);
    const std::string prefix = std::string("FULL_") + c.name[0];
    auto small = sample(prefix + "_1.JPG", 300'000);
    auto big = sample(prefix + "_2.MOV", 4 << 20);
    phone::SendOptions o;
    o.chunkSize = 64 * 1024;
    auto first = phone->send({small, big}, o);
    ASSERT_FALSE(first.ok() && first->allOK()) << "4 MiB fitted into 2 MiB";

    auto saved = folderContents(saveDir());
    EXPECT_FALSE(saved.contains(prefix + "_2.MOV")) << "no half-written file is published";
    for (const auto& [name, content] : saved) {
      EXPECT_EQ(name.find(".pelicove-copy-"), std::string::npos) << name;
      EXPECT_NE(fs::path(name).extension(), ".tmp") << name;
    }
    for (const auto& e : fs::recursive_directory_iterator(transfersDir())) {
      if (e.path().filename() == "state.json") {
        auto t = decodeTransferState(readFile(e.path()));
        EXPECT_TRUE(t.ok()) << e.path();
      }
    }

    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0)
        << std::strerror(errno);
    auto again =
        samePhoneAgain(std::string("phone-") + c.name[0], std::string("phone-again-") + c.name[0]);
    auto second = again->send({small, big}, o);
    ASSERT_TRUE(second.ok()) << second.error();
    for (const auto& f : second->files) EXPECT_TRUE(f.ok) << f.name << ": " << f.error;
    EXPECT_EQ(second->transferId, first.ok() ? first->transferId : second->transferId);

    saved = folderContents(saveDir());
    EXPECT_EQ(saved[prefix + "_1.JPG"], readFile(small));
    EXPECT_EQ(saved[prefix + "_2.MOV"], readFile(big));
    for (const auto& [name, content] : saved) {
      if (name.rfind(prefix, 0) == 0) {
        EXPECT_TRUE(name == prefix + "_1.JPG" || name == prefix + "_2.MOV") << name << " extra";
      }
    }
  }
}

}  // namespace
}  // namespace pelicove::testing
