/*
 * Plays the phone's side of a stream against the receiver's context, without a network. The
 * fixture derives matching keys for both sides and hands the context an in-memory connection;
 * requests go straight into the context, and its replies are cut from the connection's written
 * bytes and opened with the phone's receiving key. A read position separates replies already taken
 * from new ones.
 */
#include "stream_session.h"

#include "wire/chunk.h"

namespace pelicove::testing {

Status MemoryStream::sendChunk(std::string_view fileID, int64_t offset, ByteView data) {
  return ctx->process(kKindChunk, encodeChunk(fileID, offset, data));
}

std::vector<OpenedRecord> MemoryStream::open(size_t from, size_t* end) const {
  const Bytes written = conn->written();
  std::vector<OpenedRecord> out;
  // The start must not lie beyond the written bytes, as subspan requires. An envelope that does
  // not open records a test failure and is left out of the result, but still counts as used.
  const size_t used = forEachEnvelope(ByteView(written).subspan(from), [&](ByteView envelope) {
    auto rec = openEnvelope(*phone.recv, phone.sessionID, envelope);
    EXPECT_TRUE(rec.ok()) << (rec.ok() ? "" : rec.error());
    if (rec) out.push_back(std::move(*rec));
  });
  if (end != nullptr) *end = from + used;
  return out;
}

std::vector<OpenedRecord> MemoryStream::replies() {
  // The position is passed by value as the start and by address as the end. After two envelopes
  // with 10 and 20 bytes of content it moves from 0 to 14 + 24 = 38, and the next call starts
  // there.
  return open(read_, &read_);
}

std::vector<OpenedRecord> MemoryStream::allReplies() const {
  return open(0, nullptr);
}

std::vector<nlohmann::json> MemoryStream::allRepliesOfKind(uint8_t kind) const {
  std::vector<nlohmann::json> out;
  for (const auto& r : allReplies()) {
    if (r.type == kind) out.push_back(nlohmann::json::parse(asText(r.payload)));
  }
  return out;
}

nlohmann::json MemoryStream::onlyReply(uint8_t kind) {
  auto got = replies();
  EXPECT_EQ(got.size(), 1u);
  // The replies are consumed even when the count is wrong; the caller then gets a null JSON value.
  if (got.size() != 1) return {};
  EXPECT_EQ(got[0].type, kind);
  return nlohmann::json::parse(asText(got[0].payload));
}

void MemoryStream::clearReplies() {
  conn->clearWritten();
  // The position counts bytes of the buffer just emptied, so it has to go back to 0 with it.
  read_ = 0;
}

void StreamSessionTest::SetUp() {
  // trustDevice() dereferences the in-memory ledger, so None is replaced by Empty. This must
  // precede the base SetUp, which builds the App from these options.
  if (options.ledger == SandboxLedger::None) options.ledger = SandboxLedger::Empty;
  SandboxTest::SetUp();
  auto made = platform::x25519Generate();
  ASSERT_TRUE(made.ok());
  phoneKey = *made;
}

std::unique_ptr<MemoryStream> StreamSessionTest::stream(const std::string& sessionID,
                                                        ReceiveMode mode) {
  auto s = std::make_unique<MemoryStream>();
  std::array<uint8_t, 16> salt{};
  App& a = *box.app;
  // Each side combines its own private key with the other's public key. Session id and salt must
  // be the same in both calls for the two sides to match.
  auto rx = deriveCrypto(a.priv, phoneKey.publicKey, sessionID, salt);
  auto ph = deriveSenderCrypto(phoneKey, a.priv.publicKey, sessionID, salt);
  EXPECT_TRUE(rx.ok() && ph.ok());
  s->rx = std::move(*rx);
  s->phone = std::move(*ph);
  s->ctx = newRxContext(a.reception, sessionID, mode, s->rx, s->conn);
  return s;
}

void StreamSessionTest::trustDevice(const std::string& folder) {
  LedgerStore& ledger = box.app->ledger;
  // The ledger is shared with the App's threads, so it is changed under its mutex. An earlier
  // record of this device is replaced.
  std::lock_guard lock(ledger.autoMu);
  autoDeviceRecord rec;
  rec.DeviceID = kDeviceID;
  rec.FolderName = folder;
  ledger.autoLedger->Devices[kDeviceID] = rec;
}

Result<transferState> StreamSessionTest::diskState(const std::string& id) {
  // A missing state file reaches the decoder as empty text, so the decoder decides the result.
  return decodeTransferState(readFile(box.transferStatePath(id)));
}

void StreamSessionTest::writeState(const transferState& t) {
  writeFile(box.transferStatePath(t.TransferID), encodeTransferState(t));
}

fileMeta StreamSessionTest::file(const std::string& id, const std::string& name, int64_t size) {
  fileMeta f;
  f.ID = id;
  f.Name = name;
  f.Size = size;
  return f;
}

fileMeta StreamSessionTest::streamingFile(const std::string& id, const std::string& name,
                                          int64_t size) {
  fileMeta f = file(id, name, size);
  f.Streaming = true;
  return f;
}

manifest StreamSessionTest::manualManifest(const std::string& transferID,
                                           std::vector<fileMeta> files) {
  return {transferID, std::move(files), "", "", "", ""};
}

}  // namespace pelicove::testing
