#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "autobackup/component_records.h"
#include "autobackup/devices.h"
#include "autobackup/ledger.h"
#include "base/codec.h"
#include "base/strformat.h"
#include "base/utf8_path.h"
#include "platform/append_file.h"
#include "platform/error_text.h"
#include "platform/partial_file.h"
#include "receive/handlers.h"
#include "status/transfer_tasks.h"
#include "status/transfer_totals.h"
#include "stream_session.h"
#include "transfer/transfer_state.h"
#include "wire/chunk.h"
#include "wire/connections.h"

#ifdef _WIN32
#include "platform/windows/wide.h"
#endif

namespace pelicove {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMiB = 1'048'576;
constexpr const char* kTransferID = "transfer-0001";

Bytes pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

std::string hexOf(ByteView data) {
  return hexEncode(platform::sha256(data));
}

TEST(DecodeChunk, RefusesShortBodiesAndBadIDLengths) {
  struct Case {
    const char* name;
    Bytes body;
    const char* want;
  };
  auto withIDLength = [](size_t n, size_t total) {
    Bytes b(total, 0);
    b[0] = static_cast<uint8_t>(n >> 8);
    b[1] = static_cast<uint8_t>(n);
    return b;
  };
  const Case cases[] = {
      {"41 bytes", Bytes(41, 1), "short chunk"},
      {"empty", {}, "short chunk"},
      {"id length 0", withIDLength(0, 60), "bad chunk id"},
      {"id length 101", withIDLength(101, 200), "bad chunk id"},
      {"id length beyond 255 bits", withIDLength(0x0105, 400), "bad chunk id"},
      {"body shorter than its id", withIDLength(8, 42 + 7), "bad chunk id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decodeChunk(c.body);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.want);
  }
}

TEST(DecodeChunk, TakesTheFieldsAsLaidOut) {
  const std::string longID(100, 'f');
  const Bytes data = pattern(300);
  struct Case {
    std::string id;
    int64_t offset;
    Bytes data;
  };
  const Case cases[] = {
      {"a", 0, {}},
      {longID, 0x0102030405060708, data},
      {"file-0001", -2, data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Bytes body = encodeChunk(c.id, c.offset, c.data);
    auto got = decodeChunk(body);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->id, c.id);
    EXPECT_EQ(got->offset, c.offset);
    const auto digest = platform::sha256(c.data);
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), got->hash.begin()));
    EXPECT_EQ(Bytes(got->data.begin(), got->data.end()), c.data);
  }
}

// The file handlers driven directly on one stream's context, with a transfer built in place.
class FileReception : public testing::StreamSessionTest {
 protected:
  void SetUp() override {
    testing::StreamSessionTest::SetUp();
    s = stream(testing::kSessionID, mode);
    ctx = s->ctx.get();
  }
  // A receive context lives inside its App's lifetime, as a stream's does.
  void TearDown() override {
    ctx = nullptr;
    s.reset();
    testing::StreamSessionTest::TearDown();
  }

  // A manual transfer of the given files, each with its partial file in the transfer's folder
  // and its final path in the save folder, set as the context's transfer.
  void useTransfer(std::vector<fileState> files) {
    auto t = std::make_shared<transferState>();
    t->TransferID = kTransferID;
    t->SessionID = testing::kSessionID;
    t->Status = "active";
    const auto dir = transferPath(kTransferID);
    fs::create_directories(dir);
    for (auto& f : files) {
      if (f.PartPath.empty()) f.PartPath = utf8Path(dir / (f.ID + ".part"));
      if (f.FinalPath.empty())
        f.FinalPath = utf8Path(pathFromUtf8(a->folders.saveDir) / pathFromUtf8(f.Name));
      t->Files.push_back(f);
    }
    // As a manifest does: the open file belongs to the state being replaced, and on Windows it
    // would keep the next case's writers out of its partial file.
    ctx->current.reset();
    ctx->transfer = t;
    ctx->totals.reset();
  }

  static fileState partFile(std::string id, int64_t size, std::string sha256 = "") {
    fileState f;
    f.ID = id;
    f.Name = id + ".jpg";
    f.Size = size;
    f.SHA256 = std::move(sha256);
    return f;
  }

  fileState& fileAt(size_t i) { return ctx->transfer->Files.at(i); }

  // The state as last saved, or none.
  std::optional<transferState> savedState() {
    ctx->progressSaves.settle();  // saves made while chunks arrive are written on their own thread
    const auto path = box.transferStatePath(kTransferID);
    if (!fs::exists(path)) return std::nullopt;
    auto t = decodeTransferState(testing::readFile(path));
    EXPECT_TRUE(t.ok());
    if (!t) return std::nullopt;
    return *t;
  }

  std::vector<nlohmann::json> repliesOfKind(uint8_t kind) { return s->allRepliesOfKind(kind); }

  Status send(std::string_view id, int64_t offset, ByteView data) {
    return s->sendChunk(id, offset, data);
  }
  Status finish(std::string_view sha = "", int64_t size = 0, std::string id = "file-0001") {
    return finishFile(*ctx, kTransferID, id, std::string(sha), size);
  }
  nlohmann::json lastReceipt() {
    auto rs = repliesOfKind(kKindReceipt);
    EXPECT_FALSE(rs.empty());
    return rs.empty() ? nlohmann::json() : rs.back();
  }
  // The paths the state holds, as UTF-8 text, turned into the system's paths.
  fs::path partOf(size_t i) { return pathFromUtf8(fileAt(i).PartPath); }
  fs::path finalOf(size_t i) { return pathFromUtf8(fileAt(i).FinalPath); }
  fs::path saveDir() const { return pathFromUtf8(a->folders.saveDir); }
  uintmax_t partSize(size_t i = 0) { return fs::file_size(partOf(i)); }

  std::unique_ptr<App>& a = box.app;
  ReceiveMode mode = ReceiveMode::Direct;
  std::unique_ptr<testing::MemoryStream> s;
  rxContext* ctx = nullptr;
};

TEST_F(FileReception, BeginRefusesWhatItCannotResume) {
  struct Case {
    const char* name;
    bool withTransfer;
    std::string transferID;
    std::string id;
    int64_t offset;
    size_t partialBytes;  // of file-0001
    const char* want;
  };
  const Case cases[] = {
      {"no transfer", false, kTransferID, "file-0001", 0, 0, "wrong transfer"},
      {"other transfer", true, "transfer-0002", "file-0001", 0, 0, "wrong transfer"},
      {"unknown id", true, kTransferID, "file-9999", 0, 0, "unknown file"},
      {"completed file", true, kTransferID, "file-0002", 0, 0, "unknown file"},
      {"partial ahead", true, kTransferID, "file-0001", 0, 1000, "resume offset mismatch 0/1000"},
      {"no partial", true, kTransferID, "file-0001", 1000, 0, "resume offset mismatch 1000/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctx->transfer.reset();
    if (c.withTransfer) {
      auto done = partFile("file-0002", 3);
      done.Completed = true;
      useTransfer({partFile("file-0001", 5000), done});
      fs::remove(partOf(0));
      if (c.partialBytes > 0)
        testing::writeFile(fileAt(0).PartPath, std::string(c.partialBytes, 'x'));
    }
    auto st = beginFile(*ctx, c.transferID, c.id, c.offset);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.want);
    EXPECT_EQ(ctx->current, nullptr);
  }
  EXPECT_TRUE(s->conn->written().empty());
}

TEST_F(FileReception, ResumeAppendsToThePartialFileAndWritesOnlyContiguousCheckedChunks) {
  const Bytes data = pattern(3000);
  useTransfer({partFile("file-0001", 3000)});
  testing::writeFile(fileAt(0).PartPath, std::string(data.begin(), data.begin() + 1000));
  ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0001", 1000).ok());
  EXPECT_EQ(fileAt(0).Offset, 1000);
  ASSERT_TRUE(send("file-0001", 1000, ByteView(data).subspan(1000, 1000)).ok());

  const Bytes next(data.begin() + 2000, data.end());
  const std::array<uint8_t, 32> wrongHash{};
  struct Case {
    const char* name;
    Bytes body;
    const char* want;
  };
  const Case refused[] = {
      {"one byte behind", encodeChunk("file-0001", 1999, next), "chunk offset mismatch"},
      {"ahead", encodeChunk("file-0001", 2001, next), "chunk offset mismatch"},
      {"other file", encodeChunk("file-0002", 2000, next), "chunk offset mismatch"},
      {"damaged", encodeChunk("file-0001", 2000, wrongHash, next), "chunk hash mismatch"},
      {"short", Bytes(41, 0), "short chunk"},
      {"past the announced size", encodeChunk("file-0001", 2000, pattern(1001)),
       "chunk beyond file size 3001/3000"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto st = handleChunk(*ctx, c.body);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.want);
    EXPECT_EQ(fileAt(0).Offset, 2000);
    EXPECT_EQ(partSize(), 2000u);
  }

  // A chunk without data is valid when its hash is that of no data, and writes nothing.
  ASSERT_TRUE(send("file-0001", 2000, {}).ok());
  EXPECT_EQ(partSize(), 2000u);
  ASSERT_TRUE(send("file-0001", 2000, next).ok());
  EXPECT_EQ(testing::readFile(fileAt(0).PartPath), std::string(data.begin(), data.end()));
  EXPECT_TRUE(repliesOfKind(kKindChunkAck).empty());
}

// A streaming file announces no size; 2^40 bytes is the most any file may have.
TEST_F(FileReception, AStreamingFileEndsAt2To40Bytes) {
  useTransfer({partFile("file-0001", -1)});
  ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0001", 0).ok());
  const int64_t nearTheEnd = (int64_t{1} << 40) - 10;
  fileAt(0).Offset = nearTheEnd;  // as if that much had arrived
  auto st = send("file-0001", nearTheEnd, pattern(11));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "chunk beyond file size 1099511627777/1099511627776");
  EXPECT_EQ(partSize(), 0u);
  EXPECT_TRUE(send("file-0001", nearTheEnd, pattern(10)).ok());
  EXPECT_EQ(partSize(), 10u);
}

TEST_F(FileReception, ChunkWithoutABegunFileEndsTheStream) {
  useTransfer({partFile("file-0001", 10)});
  auto st = send("file-0001", 0, pattern(10));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "chunk without file");
}

// Acknowledgements follow each further 4 MiB from where the file began; saves follow each
// multiple of 4 MiB in the file. The 2-second rule is held off so the size rule shows alone.
TEST_F(FileReception, AcknowledgesEvery4MiBAndSavesAtEachMultipleOf4MiB) {
  struct Case {
    const char* name;
    int64_t start;
    int64_t end;
    std::vector<int64_t> acks;
    int64_t savedAt;  // the offset the saved state holds at the end; -1 for no save
  };
  const Case cases[] = {
      {"from 0 to 4 MiB", 0, 4 * kMiB, {4 * kMiB}, 4 * kMiB},
      {"from 0 to just below 4 MiB", 0, 4 * kMiB - 64 * 1024, {}, -1},
      {"resumed at 1 MiB", kMiB, 5 * kMiB + 128 * 1024, {5 * kMiB}, 4 * kMiB},
      {"from 0 to 8 MiB", 0, 8 * kMiB, {4 * kMiB, 8 * kMiB}, 8 * kMiB},
  };
  const Bytes block = pattern(64 * 1024);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s->clearReplies();
    useTransfer({partFile("file-0001", 16 * kMiB)});
    fs::remove(box.transferStatePath(kTransferID));
    testing::writeFile(fileAt(0).PartPath, "");
    fs::resize_file(partOf(0), static_cast<uintmax_t>(c.start));
    ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0001", c.start).ok());
    ctx->lastPersist = std::chrono::steady_clock::now() + std::chrono::hours(1);

    std::vector<int64_t> ackAfterChunkOffsets;
    for (int64_t off = c.start; off < c.end; off += 64 * 1024) {
      const size_t before = repliesOfKind(kKindChunkAck).size();
      ASSERT_TRUE(send("file-0001", off, block).ok());
      if (repliesOfKind(kKindChunkAck).size() > before)
        ackAfterChunkOffsets.push_back(off + 64 * 1024);
      // Nothing is saved before the offset reaches the first multiple of 4 MiB.
      if (off + 64 * 1024 < 4 * kMiB) {
        EXPECT_FALSE(savedState().has_value()) << off;
      }
    }
    std::vector<int64_t> ackOffsets;
    for (const auto& ack : repliesOfKind(kKindChunkAck)) {
      EXPECT_EQ(ack["transferId"], kTransferID);
      EXPECT_EQ(ack["id"], "file-0001");
      ackOffsets.push_back(ack["offset"].get<int64_t>());
    }
    EXPECT_EQ(ackOffsets, c.acks);
    EXPECT_EQ(ackAfterChunkOffsets, c.acks);
    auto saved = savedState();
    if (c.savedAt < 0) {
      EXPECT_FALSE(saved.has_value());
    } else {
      ASSERT_TRUE(saved.has_value());
      EXPECT_EQ(saved->Files.at(0).Offset, c.savedAt);
    }
  }
}

TEST_F(FileReception, TwoSecondsWithoutASaveSaveAtTheNextChunk) {
  useTransfer({partFile("file-0001", 100)});
  ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0001", 0).ok());
  ASSERT_TRUE(send("file-0001", 0, pattern(10)).ok());
  EXPECT_FALSE(savedState().has_value());
  ctx->lastPersist -= std::chrono::seconds(3);
  ASSERT_TRUE(send("file-0001", 10, pattern(10)).ok());
  auto saved = savedState();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->Files.at(0).Offset, 20);
}

TEST_F(FileReception, FinishMismatchEndsTheStream) {
  useTransfer({partFile("file-0001", 3), partFile("file-0002", 3)});
  EXPECT_EQ(finish().error(), "finish mismatch");  // nothing begun
  ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0001", 0).ok());
  EXPECT_EQ(finish("", 0, "file-0002").error(), "finish mismatch");
  EXPECT_EQ(finishFile(*ctx, "transfer-0002", "file-0001", "", 0).error(), "finish mismatch");
  EXPECT_NE(ctx->current, nullptr);
}

// Refusals are receipts: the stream goes on and the file can be begun again. (More than the
// announced size never arrives: the chunk is refused.)
TEST_F(FileReception, SizeChecksAnswerWithAReceipt) {
  struct Case {
    const char* name;
    bool streaming;
    int64_t announced;
    size_t sent;
    int64_t finishSize;
    const char* want;  // empty: accepted
  };
  const Case cases[] = {
      {"short file", false, 12, 10, 0, "size mismatch 10/12"},
      {"streaming, wrong size", true, -1, 5, 0, "stream size mismatch 5/0"},
      {"streaming, beyond 2^40", true, -1, 5, 1'099'511'627'777,
       "stream size mismatch 5/1099511627777"},
      {"streaming, right size", true, -1, 5, 5, ""},
      {"exact size", false, 12, 12, 0, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "file-000" + std::to_string(++n);
    auto f = partFile(id, c.announced);
    f.Streaming = c.streaming;
    useTransfer({f});
    ASSERT_TRUE(beginFile(*ctx, kTransferID, id, 0).ok());
    const Bytes data = pattern(c.sent);
    ASSERT_TRUE(send(id, 0, data).ok());
    ASSERT_TRUE(finish("", c.finishSize, id).ok());
    EXPECT_EQ(ctx->current, nullptr);
    const auto r = lastReceipt();
    EXPECT_EQ(r["id"], id);
    EXPECT_EQ(r["name"], id + ".jpg");
    EXPECT_EQ(r["bytes"], c.sent);
    if (*c.want != '\0') {
      EXPECT_EQ(r["ok"], false);
      EXPECT_EQ(r["error"], c.want);
      EXPECT_EQ(r["sha256"], "");
      EXPECT_FALSE(fileAt(0).Completed);
      EXPECT_TRUE(fs::exists(partOf(0)));
      EXPECT_FALSE(fs::exists(finalOf(0)));
    } else {
      EXPECT_EQ(r["ok"], true);
      EXPECT_FALSE(r.contains("error"));
      EXPECT_EQ(r["sha256"], hexOf(data));
      EXPECT_EQ(fileAt(0).Size, static_cast<int64_t>(c.sent));
      EXPECT_TRUE(fileAt(0).Completed);
    }
  }
}

TEST_F(FileReception, ExpectedHashComesFromTheFinishElseTheManifest) {
  const Bytes data = pattern(2000);
  const std::string good = hexOf(data);
  std::string upper = good;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string bad(64, '0');
  struct Case {
    const char* name;
    std::string manifestHash;
    std::string finishHash;
    bool accepted;
  };
  const Case cases[] = {
      {"no hash anywhere", "", "", true},
      {"finish hash in upper case with spaces", "", "  " + upper + "\n", true},
      {"manifest hash", good, "", true},
      {"finish hash wins over the manifest's", bad, good, true},
      {"wrong manifest hash", bad, "", false},
      {"wrong finish hash", good, bad, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(saveDir() / "file-0001.jpg");
    useTransfer({partFile("file-0001", 2000, c.manifestHash)});
    fs::remove(partOf(0));
    ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0001", 0).ok());
    ASSERT_TRUE(send("file-0001", 0, data).ok());
    ASSERT_TRUE(finish(c.finishHash, 0).ok());
    const auto r = lastReceipt();
    EXPECT_EQ(r["ok"], c.accepted);
    if (c.accepted) {
      EXPECT_EQ(r["sha256"], good);
      EXPECT_EQ(testing::readFile(fileAt(0).FinalPath), std::string(data.begin(), data.end()));
      EXPECT_FALSE(fs::exists(partOf(0)));
    } else {
      EXPECT_EQ(r["error"],
                "SHA-256 mismatch; the PC discarded the incomplete copy and will retry from 0.");
      EXPECT_EQ(r["bytes"], 2000);
      EXPECT_FALSE(fs::exists(partOf(0)));
      EXPECT_FALSE(fs::exists(finalOf(0)));
      EXPECT_EQ(fileAt(0).Offset, 0);
      auto saved = savedState();
      ASSERT_TRUE(saved.has_value());
      EXPECT_EQ(saved->Files.at(0).Offset, 0);
      // The sender must start again from 0.
      EXPECT_EQ(beginFile(*ctx, kTransferID, "file-0001", 2000).error(),
                "resume offset mismatch 2000/0");
      EXPECT_TRUE(beginFile(*ctx, kTransferID, "file-0001", 0).ok());
      ctx->current.reset();
    }
  }
}

TEST_F(FileReception, TheLastVerifiedFileCompletesTheTransferAndItsResumeMark) {
  a->sessions.manualResumeTransfers[testing::kSessionID].insert(kTransferID);
  useTransfer({partFile("file-0001", 4), partFile("file-0002", 0)});
  ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0001", 0).ok());
  ASSERT_TRUE(send("file-0001", 0, pattern(4)).ok());
  ASSERT_TRUE(finish().ok());
  EXPECT_EQ(savedState()->Status, "active");
  EXPECT_TRUE(savedState()->Files.at(0).Completed);
  EXPECT_EQ(savedState()->Files.at(0).SHA256, hexOf(pattern(4)));
  EXPECT_EQ(a->sessions.manualResumeTransfers.count(testing::kSessionID), 1u);

  // An empty file: begun, finished without any chunk.
  ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0002", 0).ok());
  ASSERT_TRUE(finish("", 0, "file-0002").ok());
  EXPECT_EQ(lastReceipt()["ok"], true);
  EXPECT_EQ(fs::file_size(finalOf(1)), 0u);
  EXPECT_EQ(ctx->transfer->Status, "completed");
  EXPECT_EQ(savedState()->Status, "completed");
  EXPECT_EQ(a->sessions.manualResumeTransfers.count(testing::kSessionID), 0u);
  // A completed file cannot be begun again.
  EXPECT_EQ(beginFile(*ctx, kTransferID, "file-0001", 0).error(), "unknown file");
}

// Saves after finished files are batched, and a published copy counts as the file's only by a
// recorded hash: a file announced without one has it saved before its rename, so a stop right
// after finds the copy instead of bringing the file again under another name.
TEST_F(FileReception, AFileAnnouncedWithoutAHashHasItSavedBeforeItIsPublished) {
  std::vector<fileState> files;
  for (int i = 1; i <= 32; ++i) files.push_back(partFile(strformat("file-%04d", i), 4));
  useTransfer(files);
  ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0001", 0).ok());
  ASSERT_TRUE(send("file-0001", 0, pattern(4)).ok());
  ASSERT_TRUE(finish().ok());
  EXPECT_EQ(lastReceipt()["ok"], true);
  auto saved = savedState();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->Files.at(0).SHA256, hexOf(pattern(4)));

  // Announced with a hash, the batched saves stay as they were.
  ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0002", 0).ok());
  fileAt(1).SHA256 = hexOf(pattern(4, 2));
  ASSERT_TRUE(send("file-0002", 0, pattern(4, 2)).ok());
  ASSERT_TRUE(finish("", 0, "file-0002").ok());
  EXPECT_EQ(lastReceipt()["ok"], true);
  EXPECT_FALSE(savedState()->Files.at(1).Completed);
}

// What already sits at the final path when a file is finished: the same file, published by a
// run that stopped before saving, or somebody else's file, which is never touched.
TEST_F(FileReception, AFinalPathInUseKeepsOneCopyAndNeverReplacesAnotherFile) {
  struct Case {
    const char* id;
    bool streaming;
    std::string atFinalPath;
    const char* storedAs;
  };
  const std::string ours(reinterpret_cast<const char*>(pattern(5).data()), 5);
  const Case cases[] = {
      {"same-streamed", true, ours, "same-streamed.jpg"},
      {"same-announced", false, ours, "same-announced.jpg"},
      {"other", false, "theirs", "other (1).jpg"},
      {"other-same-size", true, "thems", "other-same-size (1).jpg"},
  };
  std::vector<fileState> files;
  for (const auto& c : cases) {
    files.push_back(partFile(c.id, c.streaming ? -1 : 5));
    files.back().Streaming = c.streaming;
  }
  useTransfer(files);

  std::set<std::string> expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.id);
    const auto taken = fileAt(i).FinalPath;
    testing::writeFile(taken, c.atFinalPath);
    ASSERT_TRUE(beginFile(*ctx, kTransferID, c.id, 0).ok());
    ASSERT_TRUE(send(c.id, 0, pattern(5)).ok());
    ASSERT_TRUE(finish("", 5, c.id).ok());

    const auto r = lastReceipt();
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["name"], c.storedAs);
    const auto stored = saveDir() / c.storedAs;
    EXPECT_EQ(testing::readFile(stored), ours);
    EXPECT_EQ(testing::readFile(taken), c.atFinalPath);
    EXPECT_FALSE(fs::exists(partOf(i)));
    ASSERT_TRUE(savedState());
    EXPECT_EQ(savedState()->Files.at(i).FinalPath, utf8Path(stored));
    EXPECT_TRUE(savedState()->Files.at(i).Completed);
    expected.insert(utf8Path(pathFromUtf8(taken).filename()));
    expected.insert(c.storedAs);
  }
  std::set<std::string> found;
  for (const auto& e : fs::directory_iterator(saveDir()))
    found.insert(utf8Path(e.path().filename()));
  EXPECT_EQ(found, expected);
}

// The real partial file, except that its flush to disk fails as a failing disk makes it.
class UnsyncablePartialFile final : public platform::PartialFile {
 public:
  UnsyncablePartialFile(std::unique_ptr<platform::PartialFile> real, std::string path)
      : real_(std::move(real)), path_(std::move(path)) {}
  Status append(ByteView data, size_t& written) override { return real_->append(data, written); }
  Status sync() override { return fail(platform::osErrorText("sync", path_, EIO)); }
  Status close() override { return real_->close(); }

 private:
  std::unique_ptr<platform::PartialFile> real_;
  std::string path_;
};

TEST_F(FileReception, AFailedFlushRefusesTheFileAndKeepsThePartialForTheRetry) {
  const Bytes data = pattern(3000);
  useTransfer({partFile("file-0001", 3000, hexOf(data))});
  ctx->openPartial = [](const std::string& path,
                        int64_t offset) -> Result<std::unique_ptr<platform::PartialFile>> {
    auto real = platform::openPartialFile(path, offset);
    if (!real) return real.takeError();
    return std::unique_ptr<platform::PartialFile>(
        std::make_unique<UnsyncablePartialFile>(std::move(*real), path));
  };
  ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0001", 0).ok());
  ASSERT_TRUE(send("file-0001", 0, data).ok());
  ASSERT_TRUE(finish().ok());  // a refusal is a receipt; the stream goes on

  auto r = lastReceipt();
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "sync " + fileAt(0).PartPath + ": input/output error");
  EXPECT_EQ(r["bytes"], 3000);
  EXPECT_EQ(r["sha256"], "");
  EXPECT_FALSE(fileAt(0).Completed);
  EXPECT_FALSE(fs::exists(finalOf(0)));
  EXPECT_EQ(testing::readFile(fileAt(0).PartPath), std::string(data.begin(), data.end()));

  // Once the disk takes the flush, the sender's retry from the partial file's end publishes it.
  ctx->openPartial = platform::openPartialFile;
  ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0001", 3000).ok());
  ASSERT_TRUE(finish().ok());
  r = lastReceipt();
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["sha256"], hexOf(data));
  EXPECT_EQ(testing::readFile(fileAt(0).FinalPath), std::string(data.begin(), data.end()));
  EXPECT_FALSE(fs::exists(partOf(0)));
}

// The newer stream owns the transfer's files and state: the old one publishes and saves nothing.
TEST_F(FileReception, AStreamTakenOverWhileHashingPublishesNothing) {
  const Bytes data = pattern(3000);
  useTransfer({partFile("file-0001", 3000, hexOf(data))});
  claimTransferOwner(a->conns, kTransferID, ctx->conn);
  ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0001", 0).ok());
  ASSERT_TRUE(send("file-0001", 0, data).ok());
  const auto stateBefore = savedState();
  claimTransferOwner(a->conns, kTransferID, std::make_shared<testing::MemoryConn>());

  auto st = finish();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "transfer taken over by another connection");
  EXPECT_TRUE(repliesOfKind(kKindReceipt).empty());
  EXPECT_FALSE(fs::exists(finalOf(0)));
  EXPECT_EQ(testing::readFile(fileAt(0).PartPath), std::string(data.begin(), data.end()));
  const auto stateAfter = savedState();
  EXPECT_EQ(stateAfter.has_value(), stateBefore.has_value());
  if (stateAfter) {
    EXPECT_FALSE(stateAfter->Files.at(0).Completed);
  }
}

TEST_F(FileReception, ANewBeginClosesTheFileBeingWritten) {
  useTransfer({partFile("file-0001", 10), partFile("file-0002", 10)});
  ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0001", 0).ok());
  ASSERT_TRUE(send("file-0001", 0, pattern(4)).ok());
  ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0002", 0).ok());
  EXPECT_EQ(ctx->current->st, &fileAt(1));
  EXPECT_EQ(send("file-0001", 4, pattern(4)).error(), "chunk offset mismatch");
  ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0001", 4).ok());
}

// A sender may take the files in any order: each begin finds its own file, and the panel's
// totals stay those of the whole transfer.
TEST_F(FileReception, FilesInAnyOrderFindTheirRecordsAndKeepThePanelsTotals) {
  useTransfer({partFile("file-0001", 3), partFile("file-0002", 5), partFile("file-0003", 7)});
  const auto shownReceived = [&] {
    std::lock_guard lock(a->board.mu);
    return a->board.transferTasks.at(manualTransferTaskKey(kTransferID)).UI.TotalReceived;
  };
  // The last file completes the transfer, and its task ends.
  for (size_t i : {2u, 0u}) {
    SCOPED_TRACE(i);
    const std::string id = fileAt(i).ID;
    const auto size = static_cast<size_t>(fileAt(i).Size);
    ASSERT_TRUE(beginFile(*ctx, kTransferID, id, 0).ok());
    EXPECT_EQ(ctx->current->st, &fileAt(i));
    ASSERT_TRUE(send(id, 0, pattern(size)).ok());
    ASSERT_TRUE(finish(hexOf(pattern(size)), 0, id).ok());
    EXPECT_EQ(lastReceipt()["ok"], true);
    EXPECT_EQ(shownReceived(), transferTotals(ctx->transfer.get()).received);
  }
  EXPECT_EQ(shownReceived(), 10);
  ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0002", 0).ok());
  EXPECT_EQ(ctx->current->st, &fileAt(1));
  const Bytes second = pattern(5);
  ASSERT_TRUE(send("file-0002", 0, ByteView(second).first(2)).ok());
  EXPECT_EQ(shownReceived(), 12);
  ASSERT_TRUE(send("file-0002", 2, ByteView(second).subspan(2)).ok());
  ASSERT_TRUE(finish(hexOf(pattern(5)), 0, "file-0002").ok());
  EXPECT_EQ(ctx->transfer->Status, "completed");
  EXPECT_EQ(beginFile(*ctx, kTransferID, "file-0009", 0).error(), "unknown file");
}

// Another writer that holds the partial file open from offset on. The receiver's own writers
// keep others out on Windows, where a writer that holds the file throughout is therefore one that
// lets others write too (one that does not makes the receiver's open fail, which damages nothing).
Result<std::unique_ptr<platform::PartialFile>> openOtherWriter(const std::string& path,
                                                               int64_t offset) {
#ifdef _WIN32
  class SharingWriter final : public platform::PartialFile {
   public:
    explicit SharingWriter(HANDLE h) : h_(h) {}
    ~SharingWriter() override { CloseHandle(h_); }
    SharingWriter(const SharingWriter&) = delete;
    SharingWriter& operator=(const SharingWriter&) = delete;
    Status append(ByteView data, size_t& written) override {
      DWORD n = 0;
      const bool ok = WriteFile(h_, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
      written = n;
      if (!ok || n != data.size()) return fail("write failed");
      return {};
    }
    Status sync() override { return {}; }
    Status close() override { return {}; }

   private:
    HANDLE h_;
  };
  HANDLE h = CreateFileW(platform::win::longPath(std::string_view(path)).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("cannot open " + path);
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  auto file = std::make_unique<SharingWriter>(h);
  if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) return fail("cannot seek in " + path);
  return std::unique_ptr<platform::PartialFile>(std::move(file));
#else
  return platform::openPartialFile(path, offset);
#endif
}

// The file's SHA-256 is taken as its bytes are written. The part an earlier connection left is
// read back when the file is begun, and a file that another writer holds is read back whole at
// its finish, so what is on the disk is what gets checked either way.
TEST_F(FileReception, TheCheckedHashIsTheHashOfWhatIsOnTheDisk) {
  const Bytes data = pattern(3000);
  Bytes damaged = data;
  damaged[10] ^= 0xff;
  struct Case {
    const char* name;
    const Bytes& earlierPart;  // its first 1000 bytes are on the disk before the begin
    bool otherWriterDamages;   // holds the partial file throughout and overwrites a byte
    bool accepted;
  };
  const Case cases[] = {
      {"intact earlier part", data, false, true},
      {"damaged earlier part", damaged, false, false},
      {"another writer damages the file", data, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(saveDir() / "file-0001.jpg");
    useTransfer({partFile("file-0001", 3000, hexOf(data))});
    testing::writeFile(fileAt(0).PartPath,
                       std::string(c.earlierPart.begin(), c.earlierPart.begin() + 1000));
    std::unique_ptr<platform::PartialFile> other;
    if (c.otherWriterDamages) {
      auto opened = openOtherWriter(fileAt(0).PartPath, 10);
      ASSERT_TRUE(opened.ok()) << opened.error();
      other = std::move(*opened);
    }
    ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0001", 1000).ok());
    ASSERT_TRUE(send("file-0001", 1000, ByteView(data).subspan(1000)).ok());
    if (other) {
      size_t written = 0;
      ASSERT_TRUE(other->append(ByteView(damaged).subspan(10, 1), written).ok());
      other.reset();
    }
    ASSERT_TRUE(finish().ok());
    const auto r = lastReceipt();
    EXPECT_EQ(r["ok"], c.accepted);
    if (c.accepted) {
      EXPECT_EQ(testing::readFile(fileAt(0).FinalPath), std::string(data.begin(), data.end()));
    } else {
      EXPECT_EQ(r["error"],
                "SHA-256 mismatch; the PC discarded the incomplete copy and will retry from 0.");
      EXPECT_FALSE(fs::exists(finalOf(0)));
    }
  }
}

// A verified file of an automatic transfer goes into the ledger; the manual resume marks are not
// touched.
class AutomaticReception : public FileReception {
 protected:
  void SetUp() override {
    mode = ReceiveMode::AutoDirect;
    FileReception::SetUp();
    a->ledger.autoLedger = loadOrCreateAutoLedger(a->ledger);
    auto ack = registerAutoDevice(a->ledger, a->folders, a->now, "device-01", "Tom's iPhone",
                                  base64Encode(Bytes(32, 1)));
    ASSERT_TRUE(ack.OK) << ack.Error;
  }

  // One component of the asset, 6 bytes, as the context's transfer; the ledger's library.
  std::string useAutoTransfer(const std::string& asset) {
    auto f = partFile("file-0001", 6);
    f.AutoAssetKey = asset;
    f.AutoComponent = 0;
    f.AutoComponentCount = 1;
    useTransfer({f});
    std::string library;
    {
      std::lock_guard lock(a->ledger.autoMu);
      library = a->ledger.autoLedger->LibraryID;
    }
    ctx->transfer->AutoDeviceID = "device-01";
    ctx->transfer->AutoLibraryID = library;
    return library;
  }
};

TEST_F(AutomaticReception, AVerifiedComponentIsRecordedInTheLedger) {
  const std::string asset(64, 'a');
  const std::string library = useAutoTransfer(asset);
  a->sessions.manualResumeTransfers[testing::kSessionID].insert(kTransferID);

  ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0001", 0).ok());
  ASSERT_TRUE(send("file-0001", 0, pattern(6)).ok());
  ASSERT_TRUE(finish().ok());
  EXPECT_EQ(lastReceipt()["ok"], true);
  auto stored = autoComponentAlreadyCompleted(a->ledger, "device-01", library, asset, 0, 1, 6,
                                              hexOf(pattern(6)));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->Path, fileAt(0).FinalPath);
  EXPECT_EQ(a->sessions.manualResumeTransfers.count(testing::kSessionID), 1u);
}

// The journal's file, failing every append after the first `ok` ones.
class FailingJournal final : public platform::AppendFile {
 public:
  FailingJournal(std::unique_ptr<platform::AppendFile> real, std::shared_ptr<int> ok)
      : real_(std::move(real)), ok_(std::move(ok)) {}
  Status append(ByteView data) override {
    if (*ok_ <= 0) return fail("write ledger.journal: no space left on device");
    --*ok_;
    return real_->append(data);
  }
  Status syncData() override { return real_->syncData(); }
  Status truncate(int64_t length) override { return real_->truncate(length); }
  int64_t length() const override { return real_->length(); }

 private:
  std::unique_ptr<platform::AppendFile> real_;
  std::shared_ptr<int> ok_;
};

// The phone hears "stored" only once the ledger says so on disk. Whichever of the file's two
// lines fails (the one before its rename, or its record after), the receipt carries the journal's
// error, and the phone's retry ends with one copy, recorded.
TEST_F(AutomaticReception, AReceiptWhoseLedgerLineFailedIsRefusedAndTheRetryStoresOneCopy) {
  struct Case {
    const char* name;
    int okAppends;
    bool publishedMeanwhile;
  };
  const Case cases[] = {
      {"the line before the rename", 0, false},
      {"the component's line", 1, true},
  };
  char assetDigit = 'a';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string asset(64, assetDigit++);
    const std::string library = useAutoTransfer(asset);
    auto ok = std::make_shared<int>(c.okAppends);
    a->ledger.journal.openFilesWith(
        [ok](const fs::path& p) -> Result<std::unique_ptr<platform::AppendFile>> {
          auto real = platform::openAppendFile(p);
          if (!real) return real.takeError();
          return std::unique_ptr<platform::AppendFile>(
              std::make_unique<FailingJournal>(std::move(real).value(), ok));
        });
    ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0001", 0).ok());
    ASSERT_TRUE(send("file-0001", 0, pattern(6)).ok());
    ASSERT_TRUE(finish().ok());
    EXPECT_EQ(lastReceipt()["ok"], false);
    EXPECT_EQ(lastReceipt()["error"], "write ledger.journal: no space left on device");
    EXPECT_EQ(fs::exists(finalOf(0)), c.publishedMeanwhile);
    ASSERT_TRUE(box.waitIdle());

    a->ledger.journal.openFilesWith(nullptr);
    const auto part = fs::exists(partOf(0)) ? partSize() : 0u;
    ASSERT_TRUE(beginFile(*ctx, kTransferID, "file-0001", static_cast<int64_t>(part)).ok());
    if (part == 0) {
      ASSERT_TRUE(send("file-0001", 0, pattern(6)).ok());
    }
    ASSERT_TRUE(finish().ok());
    EXPECT_EQ(lastReceipt()["ok"], true);
    EXPECT_EQ(std::distance(fs::directory_iterator(saveDir()), fs::directory_iterator()), 1);
    auto stored = autoComponentAlreadyCompleted(a->ledger, "device-01", library, asset, 0, 1, 6,
                                                hexOf(pattern(6)));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->Path, fileAt(0).FinalPath);
    fs::remove(finalOf(0));
  }
}

}  // namespace
}  // namespace pelicove
