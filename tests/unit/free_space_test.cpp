// The reserve of free space: what unfinished files still need on each volume, the refusal of a
// transfer or file that does not fit beside the reserve (on a pretended volume and on a real
// small one), and the resume once room is made.
#include <gtest/gtest.h>
#ifdef __linux__
#include <sys/mount.h>
#include <sys/statvfs.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/codec.h"
#include "base/utf8_path.h"
#include "platform/crypto.h"
#include "receive/free_space.h"
#include "status/status_texts.h"
#include "stream_session.h"
#include "test_support.h"
#include "wire/connections.h"
#include "wire/messages.h"

namespace pelicove::testing {
namespace {

namespace fs = std::filesystem;
using platform::VolumeSpace;

// Shared by the streams of a test: sending the same id on a second stream is what makes it a
// resume.
constexpr const char* kTransferID = "transfer-0001";
constexpr int64_t kGiB = 1'073'741'824;

// Byte i is seed + 13 * i modulo 256, so seed 3 gives 3, 16, 29 and so on. Different seeds give
// files that cannot be mistaken for one another.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

std::string hexOf(ByteView data) {
  return hexEncode(platform::sha256(data));
}

// Only the folders of the two paths matter to the rule: PartPath lies in the transfer's data
// folder, FinalPath in the save folder. Nothing is made on disk.
fileState unfinished(const std::string& id, int64_t size, int64_t offset,
                     const std::string& saveFolder) {
  fileState f;
  f.ID = id;
  f.Size = size;
  f.Offset = offset;
  // A negative size marks a file whose length is not known yet.
  f.Streaming = size < 0;
  f.PartPath = "/data/Transfers/" + std::string(kTransferID) + "/" + id + ".part";
  f.FinalPath = saveFolder + "/" + id + ".jpg";
  return f;
}

fileState completed(const std::string& id, int64_t size, const std::string& saveFolder) {
  // The offset equals the size, so nothing remains to be received either.
  fileState f = unfinished(id, size, size, saveFolder);
  f.Completed = true;
  return f;
}

TEST(FreeSpaceRule, UnfinishedFilesNeedWhatRemainsHereAndWholeFilesOnAnotherVolume) {
  // The data folder and /save share volume 1; /usb is volume 2; /gone cannot be asked.
  const VolumeLookup lookup = [](const fs::path& folder) -> Result<VolumeSpace> {
    const std::string p = utf8Path(folder);
    if (p.starts_with("/gone")) return fail("statvfs /gone: permission denied");
    // The free and total bytes stay zero, because the needs depend only on which folders share a
    // volume.
    return VolumeSpace{p.starts_with("/usb") ? 2u : 1u, 0, 0};
  };
  const std::string data = "/data/Transfers/" + std::string(kTransferID);
  using Needs = std::vector<std::pair<std::string, int64_t>>;
  struct Case {
    const char* name;
    std::vector<fileState> files;
    Needs want;
  };
  // On the data volume a file needs size minus offset, but not less than 0: 100 announced and 150
  // there gives 0, not -50. A save folder on another volume needs the whole size, as 1000 with 400
  // received still means 1000 bytes to copy. In the adding case the data volume gets 1000 + 1500 +
  // 300 = 2800 and /usb gets 2000 + 300 = 2300, listed under the first folder seen there.
  const Case cases[] = {
      {"a new file", {unfinished("file-0001", 1000, 0, "/save")}, {{data, 1000}}},
      {"a resumed file counts only what remains",
       {unfinished("file-0001", 1000, 400, "/save")},
       {{data, 600}}},
      {"completed files count nothing",
       {completed("file-0001", 5000, "/usb"), unfinished("file-0002", 10, 0, "/save")},
       {{data, 10}}},
      {"nothing left to receive asks no volume", {completed("file-0001", 5000, "/save")}, {}},
      {"a streaming file of unknown size counts nothing, its volumes still keep the reserve",
       {unfinished("file-0001", -1, 500, "/usb")},
       {{data, 0}, {"/usb", 0}}},
      {"a partial file longer than announced counts nothing",
       {unfinished("file-0001", 100, 150, "/save")},
       {{data, 0}}},
      {"a save folder on another volume gets the whole file, copied there",
       {unfinished("file-0001", 1000, 400, "/usb/Pelicove")},
       {{data, 600}, {"/usb/Pelicove", 1000}}},
      {"files add up per volume, each volume once",
       {unfinished("file-0001", 1000, 0, "/save"), unfinished("file-0002", 2000, 500, "/usb/a"),
        unfinished("file-0003", 300, 0, "/usb/b")},
       {{data, 1000 + 1500 + 300}, {"/usb/a", 2000 + 300}}},
      {"a folder whose volume is unknown is left out",
       {unfinished("file-0001", 1000, 0, "/gone")},
       {{data, 1000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Needs got;
    for (const auto& n : volumeNeeds(c.files, lookup))
      got.emplace_back(utf8Path(n.folder), n.bytes);
    // The order counts too: the data folder's volume comes before that of the save folder.
    EXPECT_EQ(got, c.want);
  }
}

TEST(FreeSpaceRule, ReserveDefaultsToTheLargerOfOneGiBAndOnePercent) {
  struct Case {
    std::optional<int64_t> configured;
    int64_t total;
    int64_t want;
  };
  // One percent of 50 GB is 500 MB, less than 1 GiB, so 1 GiB holds. For 100 GiB and 99 bytes the
  // division drops the rest and gives exactly 1 GiB. One percent of 500 GB is 5 GB, which is
  // larger. A configured value is taken as it is, and 0 means no reserve, not the default.
  const Case cases[] = {
      {std::nullopt, 50'000'000'000, kGiB},
      {std::nullopt, 100 * kGiB + 99, kGiB},
      {std::nullopt, 500'000'000'000, 5'000'000'000},
      {int64_t{0}, 500'000'000'000, 0},
      {int64_t{5'000'000}, 500'000'000'000, 5'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    EXPECT_EQ(freeSpaceReserve(c.configured, c.total), c.want);
  }
}

TEST(FreeSpaceRule, NeededMegabytesRoundUpAndFreeOnesDown) {
  struct Case {
    int64_t needed;
    int64_t free;
    const char* want;
  };
  // A megabyte is 1,000,000 bytes here. Rounding the two figures apart keeps a refusal from
  // showing the same number twice: 1,000,000 needed with 999,999 free reads 1 and 0. In the last
  // case 1,075,741,824 becomes 1076 and 1,073,741,824 becomes 1073.
  const Case cases[] = {
      {1, 0, "not enough free space on the PC: 1 MB needed, 0 MB free"},
      {1'000'000, 999'999, "not enough free space on the PC: 1 MB needed, 0 MB free"},
      {1'000'001, 1'999'999, "not enough free space on the PC: 2 MB needed, 1 MB free"},
      {kGiB + 2'000'000, kGiB, "not enough free space on the PC: 1076 MB needed, 1073 MB free"},
  };
  for (const auto& c : cases) EXPECT_EQ(notEnoughSpaceHeadline(c.needed, c.free), c.want);
}

// A phone's steps on an in-memory stream.
class SpaceSender {
 public:
  // Keeps only a reference, so the stream must outlive the sender.
  explicit SpaceSender(MemoryStream& s) : s_(s) {}

  // Sends the two messages in the order a phone does and stops at the first error, so a refused
  // manifest comes back as the returned status.
  Status preparingAndManifest(const std::vector<fileMeta>& files) {
    if (auto st = s_.send(
            kKindSenderStatus,
            senderStatusMessage{kTransferID, "preparing", static_cast<int64_t>(files.size())});
        !st)
      return st;
    return s_.send(kKindManifest, manifest{kTransferID, files, "", "", "", ""});
  }
  Status begin(const std::string& id, int64_t offset) {
    return s_.send(kKindFileBegin, fileBegin{kTransferID, id, offset});
  }
  // Sends the bytes from "from" up to but not including "to", each piece with its offset in the
  // whole file. From 0 to 1,000,000 that is five pieces of 200,000. It stops at the first refused
  // piece.
  Status chunks(const std::string& id, const Bytes& data, size_t from, size_t to) {
    constexpr size_t kChunk = 200'000;
    for (size_t at = from; at < to; at += kChunk) {
      // The last piece may be shorter, so that nothing past "to" is sent.
      const size_t n = std::min(kChunk, to - at);
      if (auto st = s_.sendChunk(id, static_cast<int64_t>(at), ByteView(data).subspan(at, n)); !st)
        return st;
    }
    return {};
  }
  // The hash covers the whole file, also when part of it arrived on an earlier stream.
  Status finish(const std::string& id, const Bytes& data) {
    return s_.send(kKindFileFinish, fileFinish{kTransferID, id, hexOf(data), 0});
  }

 private:
  MemoryStream& s_;
};

std::vector<nlohmann::json> repliesOf(const MemoryStream& s, uint8_t kind) {
  return s.allRepliesOfKind(kind);
}

// A volume of 50 GB whose free bytes the test sets: the reserve is the default 1 GiB.
class PretendedVolumeTest : public StreamSessionTest {
 protected:
  void SetUp() override {
    options.log = true;
    StreamSessionTest::SetUp();
    // Each folder asked about lies on volume 7, so the save folder adds no need of its own. The
    // free bytes are read anew at each call, which lets a test fill or empty the volume in the
    // middle of a stream.
    box.app->reception.volumeSpace = [this](const fs::path&) -> Result<VolumeSpace> {
      return VolumeSpace{7, freeBytes.load(), 50'000'000'000};
    };
  }

  // Checks the traces of one refusal: the same text on the board and in the log, no owner left for
  // the transfer, and the transfer paused on disk, ready to be resumed.
  void expectRefusedAndPaused(MemoryStream& s, const std::string& text) {
    // The stream's end, as the record loop makes it after the error.
    s.ctx->pause();
    {
      // Each lock sits in its own block, so the two are not held together or while the state is
      // read from disk.
      MutexLock lock(box.app->board.mu);
      EXPECT_EQ(box.app->board.status, text);
      EXPECT_EQ(box.app->board.statusKind, "bad");
    }
    {
      MutexLock lock(box.app->conns.mu);
      EXPECT_TRUE(box.app->conns.transferOwners.empty());
    }
    auto disk = diskState(kTransferID);
    ASSERT_TRUE(disk.ok()) << disk.error();
    EXPECT_EQ(disk->Status, "paused");
    EXPECT_NE(readFile(box.root() / "Logs" / "pelicove.log").find(text), std::string::npos);
  }

  std::atomic<int64_t> freeBytes{100 * kGiB};
};

TEST_F(PretendedVolumeTest, ManifestThatLeavesLessThanTheReserveIsRefusedAndResumedOnceFreed) {
  const Bytes data = pattern(3'000'000, 3);
  // The same list is sent on all three streams, so the later ones find the partial file of the
  // first.
  const std::vector<fileMeta> files = {file("file-0001", "clip.mov", 3'000'000)};
  {
    // The first million arrives, then the stream is cut.
    auto s = stream();
    SpaceSender phone(*s);
    ASSERT_TRUE(phone.preparingAndManifest(files).ok());
    ASSERT_TRUE(phone.begin("file-0001", 0).ok());
    ASSERT_TRUE(phone.chunks("file-0001", data, 0, 1'000'000).ok());
    s->ctx->pause();
  }

  // 2,000,000 bytes remain; with the reserve 1,075,741,824 are needed, 1,075,241,824 are free.
  freeBytes = kGiB + 1'500'000;
  // 1075.74 MB needed is rounded up to 1076, and 1075.24 MB free is rounded down to 1075.
  const std::string text = "not enough free space on the PC: 1076 MB needed, 1075 MB free";
  {
    auto s = stream();
    SpaceSender phone(*s);
    auto st = phone.preparingAndManifest(files);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), text);
    // The refusal comes before the answer to the manifest, so the phone is not told to send
    // anything.
    EXPECT_TRUE(repliesOf(*s, kKindResumePlan).empty());
    expectRefusedAndPaused(*s, text);
    // The refusal keeps the million bytes that had already arrived.
    EXPECT_EQ(fs::file_size(transferPath(kTransferID) / "file-0001.part"), 1'000'000u);
  }

  // Now 1,075,741,824 bytes are free, exactly what is needed: the reserve may be reached, just not
  // cut into.
  freeBytes = kGiB + 2'000'000;
  auto s = stream();
  SpaceSender phone(*s);
  ASSERT_TRUE(phone.preparingAndManifest(files).ok());
  auto plans = repliesOf(*s, kKindResumePlan);
  ASSERT_EQ(plans.size(), 1u);
  // The phone is told to go on behind the bytes that are already there.
  EXPECT_EQ(plans[0]["files"][0]["offset"], 1'000'000);
  ASSERT_TRUE(phone.begin("file-0001", 1'000'000).ok());
  ASSERT_TRUE(phone.chunks("file-0001", data, 1'000'000, data.size()).ok());
  ASSERT_TRUE(phone.finish("file-0001", data).ok());
  auto receipts = repliesOf(*s, kKindReceipt);
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_TRUE(receipts[0]["ok"].get<bool>()) << receipts[0].dump();
  EXPECT_EQ(readFile(box.saveDir() / "clip.mov"), std::string(asText(data)));
  MutexLock lock(box.app->board.mu);
  EXPECT_EQ(box.app->board.status, "Transfer complete");
}

TEST_F(PretendedVolumeTest, FileBegunAfterTheVolumeFilledUpIsRefusedBeforeItsPartialFileIsMade) {
  const Bytes first = pattern(1'000'000, 5);
  const Bytes second = pattern(2'000'000, 9);
  const std::vector<fileMeta> files = {file("file-0001", "a.jpg", 1'000'000),
                                       file("file-0002", "b.mov", 2'000'000)};
  {
    auto s = stream();
    SpaceSender phone(*s);
    ASSERT_TRUE(phone.preparingAndManifest(files).ok());
    ASSERT_TRUE(phone.begin("file-0001", 0).ok());
    ASSERT_TRUE(phone.chunks("file-0001", first, 0, first.size()).ok());
    ASSERT_TRUE(phone.finish("file-0001", first).ok());

    // Something else on the computer fills the disk meanwhile.
    freeBytes = kGiB + 1'000'000;
    // The manifest was accepted with plenty of room, so this shows that the space is asked for
    // again at each new file. 2,000,000 bytes and the reserve make 1,075,741,824, with
    // 1,074,741,824 free: 1076 and 1074.
    auto st = phone.begin("file-0002", 0);
    const std::string text = "not enough free space on the PC: 1076 MB needed, 1074 MB free";
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), text);
    // Checked before the partial file is made, so the refusal leaves no empty one behind.
    EXPECT_FALSE(fs::exists(transferPath(kTransferID) / "file-0002.part"));
    expectRefusedAndPaused(*s, text);
  }

  freeBytes = 100 * kGiB;
  auto s = stream();
  SpaceSender phone(*s);
  ASSERT_TRUE(phone.preparingAndManifest(files).ok());
  auto plans = repliesOf(*s, kKindResumePlan);
  ASSERT_EQ(plans.size(), 1u);
  // The file finished before the refusal stays completed and is not sent again; the refused one
  // starts from 0.
  EXPECT_TRUE(plans[0]["files"][0]["completed"].get<bool>());
  EXPECT_EQ(plans[0]["files"][1]["offset"], 0);
  ASSERT_TRUE(phone.begin("file-0002", 0).ok());
  ASSERT_TRUE(phone.chunks("file-0002", second, 0, second.size()).ok());
  ASSERT_TRUE(phone.finish("file-0002", second).ok());
  EXPECT_EQ(readFile(box.saveDir() / "b.mov"), std::string(asText(second)));
}

// A file whose bytes have all arrived needs no more room: its finish is taken however full the
// volume is meanwhile, so what was received is published, not held back.
TEST_F(PretendedVolumeTest, AFileWithAllItsBytesFinishesWhateverTheFreeSpace) {
  const Bytes data = pattern(1'000'000, 4);
  const std::vector<fileMeta> files = {file("file-0001", "a.jpg", 1'000'000)};
  {
    auto s = stream();
    SpaceSender phone(*s);
    ASSERT_TRUE(phone.preparingAndManifest(files).ok());
    ASSERT_TRUE(phone.begin("file-0001", 0).ok());
    ASSERT_TRUE(phone.chunks("file-0001", data, 0, data.size()).ok());
    // Cut between the last chunk and the finish, so the file is whole on disk but not yet
    // published.
    s->ctx->pause();
  }
  // Far less than the reserve of 1 GiB, which would refuse a file that still had bytes to come.
  freeBytes = 1'000'000;
  auto s = stream();
  SpaceSender phone(*s);
  ASSERT_TRUE(phone.preparingAndManifest(files).ok());
  // Begun at its full size: no chunk follows, only the finish.
  ASSERT_TRUE(phone.begin("file-0001", 1'000'000).ok());
  ASSERT_TRUE(phone.finish("file-0001", data).ok());
  auto receipts = repliesOf(*s, kKindReceipt);
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_TRUE(receipts[0]["ok"].get<bool>()) << receipts[0].dump();
  EXPECT_EQ(readFile(box.saveDir() / "a.jpg"), std::string(asText(data)));
}

#ifdef __linux__
// A real volume of 8 MiB (tmpfs) holding the data and save folders, with a reserve of 1 MB. Only
// Linux can make one on the spot; Windows would need an administrator to attach a virtual disk.
class SmallVolumeTest : public StreamSessionTest {
 protected:
  void SetUp() override {
    disk = tmp.path() / "disk";
    fs::create_directories(disk);
    // The skip returns from this function with "mounted" still false, and the test body does not
    // run.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8m,mode=0700") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Set only after the mount succeeded, so that TearDown does not unmount something this test
    // never mounted.
    mounted = true;
    // Given before the base set-up, so that the app starts with its data folder on the small
    // volume and the small reserve.
    options.configure = [this](Config& c) {
      c.localAppData = utf8Path(disk / "local");
      c.freeSpaceReserve = 1'000'000;
    };
    StreamSessionTest::SetUp();
    fs::create_directories(disk / "save");
    // The app asks the real platform here, so its figures are those of the mounted tmpfs.
    box.app->reception.volumeSpace = platform::volumeSpace;
    MutexLock lock(box.app->folders.mu);
    box.app->folders.saveDir = utf8Path(disk / "save");
  }
  void TearDown() override {
    // After a skipped mount the base set-up has not run, so its counterpart must not run either.
    if (!mounted) return;
    // The base part is taken down first, while its files are still reachable; only then is the
    // volume under them detached.
    StreamSessionTest::TearDown();
    EXPECT_EQ(::umount2(disk.c_str(), MNT_DETACH), 0) << std::strerror(errno);
  }

  // Counts the blocks open to ordinary users, times their size. The check is an EXPECT because a
  // fatal one cannot be used in a function that returns a value.
  int64_t freeNow() const {
    struct statvfs v {};
    EXPECT_EQ(::statvfs(disk.c_str(), &v), 0);
    return static_cast<int64_t>(v.f_bavail * v.f_frsize);
  }

  fs::path disk;
  bool mounted = false;
};

TEST_F(SmallVolumeTest, PlatformReportsTheVolumeOfFoldersNotMadeYet) {
  // None of these folders exists, so the answer has to come from the nearest one that does, the
  // mounted disk.
  auto here = platform::volumeSpace(disk / "not" / "made" / "yet");
  ASSERT_TRUE(here.ok()) << here.error();
  // The mount option size=8m is counted in binary units: 8,388,608 bytes.
  EXPECT_EQ(here->totalBytes, 8 * 1'048'576);
  EXPECT_GT(here->freeBytes, 0);
  EXPECT_LE(here->freeBytes, here->totalBytes);
  auto outside = platform::volumeSpace(tmp.path());
  ASSERT_TRUE(outside.ok()) << outside.error();
  // The folder that holds the mount point lies on the volume outside it.
  EXPECT_NE(outside->volume, here->volume);
  EXPECT_EQ(platform::volumeSpace(disk)->volume, here->volume);
}

TEST_F(SmallVolumeTest, TransferThatDoesNotFitIsRefusedAndResumesOnceRoomIsMade) {
  const Bytes data = pattern(3'000'000, 11);
  const std::vector<fileMeta> files = {file("file-0001", "clip.mov", 3'000'000)};
  {
    auto s = stream();
    SpaceSender phone(*s);
    ASSERT_TRUE(phone.preparingAndManifest(files).ok());
    ASSERT_TRUE(phone.begin("file-0001", 0).ok());
    ASSERT_TRUE(phone.chunks("file-0001", data, 0, 1'000'000).ok());
    s->ctx->pause();
  }

  // Another program leaves less than the 2 MB that remain plus the 1 MB reserve.
  {
    // The block closes the file, so its bytes are on the volume before the next stream asks for
    // the free space.
    std::ofstream ballast(disk / "ballast", std::ios::binary);
    // Of 8,388,608 bytes, the 1,000,000 received and these 5,500,000 leave at most 1,888,608, less
    // than the 3,000,000 needed.
    const std::string block(5'500'000, 'x');
    ballast.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  {
    auto s = stream();
    SpaceSender phone(*s);
    auto st = phone.preparingAndManifest(files);
    ASSERT_FALSE(st.ok());
    // The need is exact: 2,000,000 remaining and a reserve of 1,000,000. The free figure is
    // measured, because the app's own files take room on this volume as well.
    const std::string text = "not enough free space on the PC: 3 MB needed, " +
                             std::to_string(freeNow() / 1'000'000) + " MB free";
    EXPECT_EQ(st.error(), text);
    s->ctx->pause();
    MutexLock lock(box.app->board.mu);
    EXPECT_EQ(box.app->board.status, text);
    EXPECT_EQ(box.app->board.statusKind, "bad");
  }
  EXPECT_EQ(fs::file_size(transferPath(kTransferID) / "file-0001.part"), 1'000'000u);

  // Without the ballast more than 3,000,000 bytes are free again, and the same manifest is
  // accepted.
  fs::remove(disk / "ballast");
  auto s = stream();
  SpaceSender phone(*s);
  ASSERT_TRUE(phone.preparingAndManifest(files).ok());
  auto plans = repliesOf(*s, kKindResumePlan);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0]["files"][0]["offset"], 1'000'000);
  ASSERT_TRUE(phone.begin("file-0001", 1'000'000).ok());
  ASSERT_TRUE(phone.chunks("file-0001", data, 1'000'000, data.size()).ok());
  ASSERT_TRUE(phone.finish("file-0001", data).ok());
  // The bytes of both streams must join into the original content in the save folder on the small
  // volume.
  EXPECT_EQ(readFile(disk / "save" / "clip.mov"), std::string(asText(data)));
}

#endif

}  // namespace
}  // namespace pelicove::testing
