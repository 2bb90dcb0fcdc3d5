/*
 * Sends a set of files over a PhoneStream whose handshake is already done. The manifest goes
 * first, and the receiver's resume plan then decides for each file whether it is skipped, already
 * complete or sent from some offset. Files go one after another, and a file's receipt is awaited
 * before the next begins. FileSender writes its byte counts into the SendResult that sendTransfer
 * builds, so progress and the stop limit span the whole transfer. A stream or protocol error
 * returns an error instead of the partial result, whereas a failed receipt is recorded against its
 * file.
 */
#include "phone/sender.h"

#include <algorithm>
#include <fstream>
#include <map>

#include "base/codec.h"
#include "base/text.h"
#include "platform/crypto.h"
#include "wire/chunk.h"

namespace pelicove::phone {
namespace {

using Clock = std::chrono::steady_clock;

// Compared with the start of a receipt's error text to decide on a resend, so it must match the
// receiver's wording.
constexpr std::string_view kHashMismatch = "SHA-256 mismatch";

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Verifying a large file takes the receiver a while before it answers.
std::chrono::milliseconds receiptTimeout(const SendOptions& o, int64_t size) {
  // Adds one second per full 32 MiB. The division comes first and drops the remainder: 100 MiB
  // adds 3 seconds, 31 MiB adds none.
  return o.replyTimeout + std::chrono::milliseconds(size / (32 << 20) * 1000);
}

class FileSender {
 public:
  FileSender(PhoneStream& stream, const OutgoingTransfer& t, const SendOptions& o, SendResult& r)
      : stream_(stream), t_(t), o_(o), r_(r), start_(Clock::now()) {}

  // Sends one file from offset. False when the stream was deliberately interrupted.
  Result<bool> send(const OutgoingFile& f, int64_t offset, FileResult& fr) {
    // A resend calls this again with the same FileResult, so beganAt is overwritten while its
    // bytesSent keeps adding up.
    fr.beganAt = offset;
    if (auto st = stream_.send(kKindFileBegin,
                               json::encodeCompact(fileBegin{t_.transferId, f.id, offset}));
        !st)
      return st.takeError();
    std::ifstream in(f.path, std::ios::binary);
    if (!in) return fail("cannot read " + f.path.string());
    in.seekg(offset);
    size_t maxData = kMaxPayloadSize - 42 - f.id.size();
    // The upper bound leaves room in the payload for the file's id and 42 more bytes. The lower
    // bound of 1 keeps the loop advancing if chunkSize is 0.
    size_t chunk = std::clamp<size_t>(o_.chunkSize, 1, maxData);
    Bytes buf(chunk);
    int64_t at = offset;
    while (at < f.size) {
      auto want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk), f.size - at));
      // A negative stopAfterBytes means no limit. With a limit of 1000 and chunks of 400, a larger
      // file goes out as 400, 400 and 200 bytes, and the next round returns false.
      if (o_.stopAfterBytes >= 0) {
        int64_t room = o_.stopAfterBytes - r_.bytesSent;
        if (room <= 0) return false;
        want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), room));
      }
      in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(want));
      // A short read means the file has shrunk since it was described. Growth goes unnoticed here,
      // because reading stops at f.size.
      if (static_cast<size_t>(in.gcount()) != want)
        return fail(f.path.string() + " changed while sending");
      if (auto st = stream_.send(kKindChunk, encodeChunk(f.id, at, {buf.data(), want})); !st)
        return st.takeError();
      at += static_cast<int64_t>(want);
      fr.bytesSent += static_cast<int64_t>(want);
      r_.bytesSent += static_cast<int64_t>(want);
      if (o_.onProgress) o_.onProgress({f.name, at, f.size, r_.bytesSent, since(start_)});
    }
    // Catches a limit reached exactly at the end of the file, where the loop exits before its own
    // test. The finish record is then withheld, so the file stays incomplete.
    if (o_.stopAfterBytes >= 0 && r_.bytesSent >= o_.stopAfterBytes && f.size > 0) return false;
    const auto lastChunkSent = Clock::now();
    if (auto st = stream_.send(kKindFileFinish,
                               json::encodeCompact(fileFinish{t_.transferId, f.id, f.sha256}));
        !st)
      return st.takeError();
    auto record = stream_.expect(kKindReceipt, receiptTimeout(o_, f.size));
    if (!record) return record.takeError();
    fr.receiptWaitSeconds = since(lastChunkSent);
    auto got = decodeReply<receipt>(record->payload);
    if (!got) return fail("bad receipt: " + got.error());
    if (got->ID != f.id) return fail("receipt for another file");
    // A refusal by the receiver is not an error of this method: it still returns true, and the
    // caller looks at fr.ok.
    fr.ok = got->OK;
    fr.error = got->Error;
    // The receiver may have stored the file under another name, which then replaces the one sent.
    if (!got->Name.empty()) fr.name = got->Name;
    return true;
  }

 private:
  PhoneStream& stream_;
  const OutgoingTransfer& t_;
  const SendOptions& o_;
  SendResult& r_;
  Clock::time_point start_;
};

// Cancel and pause carry the same message and differ in their record kinds. Apart from chunk
// acknowledgements, a record of another kind arriving before the reply makes expect fail.
Result<controlResult> control(PhoneStream& stream, uint8_t kind, uint8_t replyKind,
                              const std::string& transferId, std::chrono::milliseconds timeout) {
  if (auto st = stream.send(kind, json::encodeCompact(cancelMessage{transferId})); !st)
    return st.takeError();
  auto record = stream.expect(replyKind, timeout);
  if (!record) return record.takeError();
  return decodeReply<controlResult>(record->payload);
}

}  // namespace

// An interrupted transfer fails even if the files recorded so far are fine, because later files
// have no entry. An uninterrupted one without files counts as OK.
bool SendResult::allOK() const {
  if (interrupted) return false;
  return std::all_of(files.begin(), files.end(), [](const FileResult& f) { return f.ok; });
}

std::string mimeFor(const std::filesystem::path& path) {
  // Lowercasing lets camera names such as IMG_0001.PNG match the table.
  const std::string ext = asciiLower(path.extension().string());
  static const std::map<std::string, std::string> kTypes = {
      {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},     {".png", "image/png"},
      {".heic", "image/heic"}, {".mov", "video/quicktime"}, {".mp4", "video/mp4"}};
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

Result<OutgoingFile> describeFile(const std::filesystem::path& path, const std::string& id) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail(path.string() + ": " + ec.message());
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  platform::Sha256 hash;
  Bytes buf(1 << 20);
  while (in) {
    in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and puts the stream in a failed state, yet its bytes
    // still belong in the hash, so the count is tested instead of the stream.
    if (in.gcount() > 0) hash.update({buf.data(), static_cast<size_t>(in.gcount())});
  }
  auto digest = hash.finish();
  OutgoingFile f;
  f.id = id;
  f.path = path;
  f.name = path.filename().string();
  f.size = static_cast<int64_t>(size);
  f.sha256 = hexEncode(digest);
  f.mime = mimeFor(path);
  return f;
}

Result<SendResult> sendTransfer(PhoneStream& stream, const OutgoingTransfer& t,
                                const SendOptions& o) {
  SendResult result;
  result.transferId = t.transferId;
  auto start = Clock::now();
  stream.onChunkAck = [&result](ByteView) { ++result.chunkAcks; };

  if (o.announcePreparing) {
    auto n = static_cast<int64_t>(t.files.size());
    if (auto st = stream.send(kKindSenderStatus, json::encodeCompact(senderStatusMessage{
                                                     t.transferId, "preparing", n}));
        !st)
      return st.takeError();
    // The manifest is held back until the receiver has answered the announcement.
    if (auto r = stream.expect(kKindSenderStatusReply, o.replyTimeout); !r) return r.takeError();
  }

  manifest m;
  m.TransferID = t.transferId;
  // Device, library and asset fields are filled in for automatic transfers; a manual one leaves
  // them at their defaults.
  if (t.automatic) {
    m.Kind = kManifestAutomatic;
    m.DeviceID = t.deviceId;
    m.DeviceName = t.deviceName;
    m.LibraryID = t.libraryId;
  }
  for (const auto& f : t.files) {
    fileMeta& meta = m.Files.emplace_back();
    meta.ID = f.id;
    meta.Name = f.name;
    meta.Size = f.size;
    meta.MIME = f.mime;
    meta.SHA256 = f.sha256;
    if (t.automatic) {
      meta.AssetKey = f.assetKey;
      meta.AssetComponent = f.assetComponent;
      meta.AssetComponentCount = f.assetComponentCount;
    }
  }
  if (auto st = stream.send(kKindManifest, json::encodeCompact(m)); !st) return st.takeError();
  auto planRecord = stream.expect(kKindResumePlan, o.replyTimeout);
  if (!planRecord) return planRecord.takeError();
  auto plan = decodeReply<resumePlan>(planRecord->payload);
  if (!plan) return fail("bad resume plan: " + plan.error());
  if (plan->TransferID != t.transferId) return fail("resume plan for another transfer");

  // The map points into plan->Files, so the plan must stay alive and unchanged during the loop. If
  // an ID occurs twice, emplace keeps the first entry.
  std::map<std::string, const resumeFile*> planned;
  for (const auto& p : plan->Files) planned.emplace(p.ID, &p);
  FileSender sender(stream, t, o, result);
  for (const auto& f : t.files) {
    FileResult fr;
    fr.id = f.id;
    fr.path = f.path.string();
    fr.name = f.name;
    auto it = planned.find(f.id);
    // A file missing from the plan is recorded as refused, and the remaining files are still sent.
    if (it == planned.end()) {
      fr.accepted = false;
      fr.error = "not accepted by the receiver";
      result.files.push_back(fr);
      continue;
    }
    const resumeFile& p = *it->second;
    if (!p.Name.empty()) fr.name = p.Name;
    // Nothing is sent for a completed file, and onReceipt is not called for it.
    if (p.Completed) {
      fr.alreadyThere = true;
      fr.ok = true;
      result.files.push_back(fr);
      continue;
    }
    // An offset equal to the size is valid: the loop in send has nothing left to do, and the
    // finish record still asks for the receipt.
    if (p.Offset < 0 || p.Offset > f.size) return fail("resume plan offset beyond " + f.name);
    // The outcome is an error, false for a deliberate stop, or true once a receipt arrived, whose
    // verdict is in fr.
    auto sent = sender.send(f, p.Offset, fr);
    // The receiver discarded its copy after a failed check; one fresh attempt from 0.
    if (sent && *sent && !fr.ok && fr.error.rfind(kHashMismatch, 0) == 0)
      sent = sender.send(f, 0, fr);
    if (fr.ok && o.onReceipt) o.onReceipt(fr);
    if (!sent) return sent.takeError();
    result.files.push_back(fr);
    // The partly sent file is already in the results. Closing the stream here ends it without a
    // finish record, and the files after it get no entry.
    if (!*sent) {
      result.interrupted = true;
      stream.close();
      break;
    }
  }
  result.seconds = since(start);
  return result;
}

Result<controlResult> cancelTransfer(PhoneStream& stream, const std::string& transferId,
                                     std::chrono::milliseconds timeout) {
  return control(stream, kKindCancel, kKindCancelResult, transferId, timeout);
}

Result<controlResult> pauseTransfer(PhoneStream& stream, const std::string& transferId,
                                    std::chrono::milliseconds timeout) {
  return control(stream, kKindPauseControl, kKindPauseResult, transferId, timeout);
}

}  // namespace pelicove::phone
