/*
 * Plays the receiving end of a phone's stream for integration tests. For each stream, make builds
 * a context that points back at one StandInReceiver; process notes each record's kind, decodes the
 * body and picks a handler, which updates the receiver under mu and replies once the lock is
 * released. Files move by manifest, begin, chunks and finish, in that order, because each step
 * checks state left by the one before. Received bytes live in the receiver, so a later stream of
 * the same session picks up where the last one stopped.
 */
#include "devkit_standin.h"

#include <algorithm>

#include "autobackup/auto_messages.h"
#include "base/codec.h"
#include "base/json.h"
#include "platform/crypto.h"
#include "receive/chunk.h"
#include "receive/messages.h"
#include "wire/records.h"

namespace pelicove::testing {
namespace {

// A body that does not decode reads as its zero value, as an empty object would.
template <class T>
T read(ByteView payload) {
  auto m = json::decode<T>(asText(payload));
  return m ? std::move(m).value() : T{};
}

}  // namespace

class StandInContext final : public ReceiveContext {
 public:
  StandInContext(StandInReceiver& r, StreamStart start) : r_(r), start_(std::move(start)) {}

  Status process(uint8_t type, ByteView payload) override {
    {
      // This lock must end before the switch: the handlers lock mu again, and std::mutex is not
      // recursive. A waiter can therefore see a kind before its handler has run.
      std::lock_guard lock(r_.mu);
      r_.kinds.push_back(type);
    }
    r_.cv_.notify_all();
    switch (type) {
      case kKindSenderStatus:
        return reply(kKindSenderStatusReply, okReply{true});
      case kKindManifest:
        return manifest(read<pelicove::manifest>(payload), payload);
      case kKindFileBegin:
        return begin(read<fileBegin>(payload));
      case kKindChunk:
        return chunk(payload);
      case kKindFileFinish:
        return finish(read<fileFinish>(payload));
      case kKindCancel:
        return control(kKindCancelResult, read<cancelMessage>(payload), true);
      case kKindPauseControl:
        return control(kKindPauseResult, read<cancelMessage>(payload), false);
      case kKindAutoRegister:
        return registerDevice(read<autoRegister>(payload));
      case kKindAutoBaselineChunk:
        return baselineChunk(read<autoBaselineChunk>(payload));
      case kKindAutoBaselineQuery:
        return baselinePage(read<autoBaselineQuery>(payload));
      case kKindAutoStatusQuery:
        return statusQuery(read<autoStatusQuery>(payload));
      default:
        return {};
    }
  }

  void pause() override {
    {
      std::lock_guard lock(r_.mu);
      ++r_.streamsEnded;
    }
    r_.cv_.notify_all();
  }

 private:
  template <class T>
  Status reply(uint8_t kind, const T& body) {
    return writeDirectRecord(*start_.conn, *start_.crypto, kind,
                             asBytes(json::encodeCompact(body)));
  }

  Status manifest(const pelicove::manifest& m, ByteView raw) {
    resumePlan plan{m.TransferID, {}};
    {
      std::lock_guard lock(r_.mu);
      r_.manifests.emplace_back(asText(raw));
      auto& t = r_.transfers[m.TransferID];
      // Progress is kept only while the session id matches. The same session on a new stream gets
      // a plan with the bytes already held; another session id starts the transfer from nothing.
      if (t.sessionID != start_.sessionID) {
        t = {};
        t.sessionID = start_.sessionID;
        t.automatic = m.Kind == kManifestAutomatic;
        for (const auto& f : m.Files) {
          StandInReceiver::File file;
          file.name = f.Name;
          file.size = f.Size;
          file.sha256 = f.SHA256;
          file.assetKey = f.AssetKey;
          file.component = f.AssetComponent;
          // Component 1 of asset "A" is looked up as "A/1".
          file.completed =
              r_.storedComponents.count(file.assetKey + "/" + std::to_string(file.component)) != 0;
          t.order.push_back(f.ID);
          t.files[f.ID] = file;
        }
      }
      transfer_ = m.TransferID;
      for (const auto& id : t.order) {
        const auto& f = t.files[id];
        // A component stored beforehand has no bytes in data, so its full size is reported
        // instead. An incomplete file holding 5 MiB gets offset 5242880, which begin then insists
        // on.
        plan.Files.push_back(
            {id, f.completed ? f.size : static_cast<int64_t>(f.data.size()), f.completed, f.name});
      }
    }
    r_.cv_.notify_all();
    return reply(kKindResumePlan, plan);
  }

  // Call with mu held, and drop the pointer before releasing it, since another stream's manifest
  // may replace the transfer. Requiring tid to equal transfer_ means a stream must send its own
  // manifest before touching files.
  StandInReceiver::File* file(const std::string& tid, const std::string& id) {
    auto t = r_.transfers.find(tid);
    if (t == r_.transfers.end() || tid != transfer_) return nullptr;
    auto f = t->second.files.find(id);
    return f == t->second.files.end() ? nullptr : &f->second;
  }

  Status begin(const fileBegin& m) {
    std::lock_guard lock(r_.mu);
    auto* f = file(m.TransferID, m.ID);
    if (f == nullptr || f->completed) return fail("unknown file");
    if (m.Offset != static_cast<int64_t>(f->data.size())) return fail("resume offset mismatch");
    r_.begins.push_back({f->name, m.Offset});
    current_ = m.ID;
    // Acknowledgements count from the resume point, so a file resumed at 5 MiB is first
    // acknowledged at 9 MiB or later.
    lastAck_ = m.Offset;
    return {};
  }

  Status chunk(ByteView body) {
    auto c = decodeChunk(body);
    if (!c) return c.takeError();
    const std::string id(c->id);
    auto actual = platform::sha256(c->data);
    if (!std::ranges::equal(actual, c->hash)) return fail("chunk hash mismatch");
    int64_t now = 0;
    {
      std::lock_guard lock(r_.mu);
      auto* f = file(transfer_, id);
      // Chunks must belong to the file last begun and join its end exactly; a gap, repeat or
      // overlap is refused before anything is appended.
      if (f == nullptr || id != current_ || c->offset != static_cast<int64_t>(f->data.size()))
        return fail("chunk offset mismatch");
      f->data.insert(f->data.end(), c->data.begin(), c->data.end());
      r_.maxChunkData = std::max(r_.maxChunkData, c->data.size());
      now = static_cast<int64_t>(f->data.size());
    }
    // With 3 MiB chunks from offset 0, nothing is sent at 3 MiB, an acknowledgement goes out at 6
    // MiB, and the next at 12 MiB, as 9 MiB is only 3 MiB further. The reply carries the total
    // held, not the step.
    if (now - lastAck_ < (4 << 20)) return {};
    lastAck_ = now;
    {
      std::lock_guard lock(r_.mu);
      ++r_.acksSent;
    }
    return reply(kKindChunkAck, chunkAck{transfer_, id, now});
  }

  Status finish(const fileFinish& m) {
    receipt out;
    {
      std::lock_guard lock(r_.mu);
      auto* f = file(m.TransferID, m.ID);
      if (f == nullptr || m.ID != current_) return fail("finish mismatch");
      // Cleared whatever the outcome, so more chunks need a fresh begin.
      current_.clear();
      std::string sha = hexEncode(platform::sha256(f->data));
      // The finish message's hash wins over the manifest's. If both are empty, only the size is
      // checked.
      std::string expected = m.SHA256.empty() ? f->sha256 : m.SHA256;
      out.ID = m.ID;
      out.Name = f->name;
      out.ByteCount = static_cast<int64_t>(f->data.size());
      // With hashFailures at 2, two finishes fail whatever their content and the third is judged
      // on its bytes. Clearing data makes the next plan offer offset 0.
      if (r_.hashFailures > 0 || (!expected.empty() && expected != sha)) {
        if (r_.hashFailures > 0) --r_.hashFailures;
        f->data.clear();
        out.Error = "SHA-256 mismatch; the PC discarded the incomplete copy and will retry from 0.";
      } else if (static_cast<int64_t>(f->data.size()) != f->size) {
        // Unlike a hash mismatch, this keeps the bytes: a file with 3 of 4 bytes resumes at 3.
        out.Error = "size mismatch";
      } else {
        f->completed = true;
        out.SHA256 = sha;
        out.OK = true;
      }
    }
    r_.cv_.notify_all();
    return reply(kKindReceipt, out);
  }

  Status control(uint8_t kind, const cancelMessage& m, bool cancel) {
    if (cancel) {
      std::lock_guard lock(r_.mu);
      r_.cancelled.push_back(m.TransferID);
    }
    return reply(kind, controlResult{m.TransferID, true, ""});
  }

  Status registerDevice(const autoRegister& m) {
    std::string library;
    {
      // The ledger belongs to the app and has its own mutex, so mu is not taken here. Registering
      // a known DeviceID replaces its record.
      std::lock_guard lock(r_.app_.ledger.autoMu);
      library = r_.app_.ledger.autoLedger->LibraryID;
      autoDeviceRecord rec;
      rec.DeviceID = m.DeviceID;
      rec.DeviceName = m.DeviceName;
      rec.FolderName = m.DeviceName;
      rec.SharedSecret = m.SharedSecret;
      r_.app_.ledger.autoLedger->Devices[m.DeviceID] = rec;
    }
    return reply(kKindAutoRegisterAck, autoRegisterAck{true, library, m.DeviceName, ""});
  }

  Status baselineChunk(const autoBaselineChunk& m) {
    {
      std::lock_guard lock(r_.mu);
      if (m.Reset) r_.baseline.clear();
      r_.baseline.insert(r_.baseline.end(), m.Keys.begin(), m.Keys.end());
      // Sorting waits for the final chunk, so pages then come out in key order; duplicates stay.
      if (m.Final) std::sort(r_.baseline.begin(), r_.baseline.end());
    }
    return reply(kKindAutoBaselineResult, autoBaselineResult::refusedWith(""));
  }

  Status baselinePage(const autoBaselineQuery& m) {
    autoBaselinePageBody page;
    {
      std::lock_guard lock(r_.mu);
      auto size = static_cast<int64_t>(r_.baseline.size());
      int64_t offset = std::clamp<int64_t>(m.Offset, 0, size);
      // A limit outside 1 to 1000 becomes 400. With 950 keys, offset 800 and limit 0, end is
      // min(950, 1200) = 950: the page has 150 keys and Done is set. An offset past the end gives
      // an empty, finished page.
      int64_t limit = m.Limit < 1 || m.Limit > 1000 ? 400 : m.Limit;
      int64_t end = std::min(size, offset + limit);
      page.Keys.assign(r_.baseline.begin() + offset, r_.baseline.begin() + end);
      page.NextOffset = end;
      page.Done = end == size;
    }
    return reply(kKindAutoBaselinePage, page);
  }

  Status statusQuery(const autoStatusQuery& m) {
    autoStatusReply out;
    {
      std::lock_guard lock(r_.mu);
      r_.statusQueries.push_back(m.AssetKeys);
      for (const auto& k : m.AssetKeys) {
        if (r_.completedAssets.count(k) != 0) out.CompletedAssetKeys.push_back(k);
      }
    }
    return reply(kKindAutoStatusReply, out);
  }

  StandInReceiver& r_;
  StreamStart start_;
  std::string transfer_;
  std::string current_;
  // Used without mu in chunk, which relies on one context handling one record at a time.
  int64_t lastAck_ = 0;
};

std::unique_ptr<ReceiveContext> StandInReceiver::make(const StreamStart& start) {
  {
    std::lock_guard lock(mu);
    streams.emplace_back(start.sessionID, modeName(start.receiveMode));
  }
  cv_.notify_all();
  // The context keeps a reference to this receiver, which must outlive it.
  return std::make_unique<StandInContext>(*this, start);
}

bool StandInReceiver::waitFor(const std::function<bool()>& pred,
                              std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu);
  // Returns pred's last result, so false means it still did not hold at the timeout. pred must not
  // lock mu itself.
  return cv_.wait_for(lock, timeout, pred);
}

}  // namespace pelicove::testing
