#include "devkit_standin.h"

#include <algorithm>

#include "base/codec.h"
#include "base/json.h"
#include "platform/crypto.h"
#include "wire/records.h"

namespace pelicove::testing {

using json::OrderedJson;

class StandInContext final : public ReceiveContext {
 public:
  StandInContext(StandInReceiver& r, StreamStart start) : r_(r), start_(std::move(start)) {}

  Status process(uint8_t type, ByteView payload) override {
    {
      std::lock_guard lock(r_.mu);
      r_.kinds.push_back(type);
    }
    r_.cv_.notify_all();
    auto body = json::parse(asText(payload));
    const json::Json j = body && body->is_object() ? *body : json::Json::object();
    switch (type) {
      case 30:
        return reply(31, R"({"ok":true})");
      case 21:
        return manifest(j, payload);
      case 23:
        return begin(j);
      case 24:
        return chunk(payload);
      case 25:
        return finish(j);
      case 27:
        return control(28, j, true);
      case 32:
        return control(33, j, false);
      case 60:
        return registerDevice(j);
      case 62:
        return baselineChunk(j);
      case 64:
        return baselinePage(j);
      case 66:
        return statusQuery(j);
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
  Status reply(uint8_t kind, const std::string& text) {
    return writeDirectRecord(*start_.conn, *start_.crypto, kind, asBytes(text));
  }

  Status manifest(const json::Json& j, ByteView raw) {
    std::string tid = j.value("transferId", "");
    OrderedJson plan;
    {
      std::lock_guard lock(r_.mu);
      r_.manifests.emplace_back(asText(raw));
      auto& t = r_.transfers[tid];
      if (t.sessionID != start_.sessionID) {
        t = {};
        t.sessionID = start_.sessionID;
        t.automatic = j.value("kind", "") == "automatic";
        for (const auto& f : j.value("files", json::Json::array())) {
          StandInReceiver::File file;
          file.name = f.value("name", "");
          file.size = f.value("size", int64_t{0});
          file.sha256 = f.value("sha256", "");
          file.assetKey = f.value("assetKey", "");
          file.component = f.value("assetComponent", int64_t{0});
          file.completed =
              r_.storedComponents.count(file.assetKey + "/" + std::to_string(file.component)) != 0;
          std::string id = f.value("id", "");
          t.order.push_back(id);
          t.files[id] = file;
        }
      }
      transfer_ = tid;
      plan["transferId"] = tid;
      auto files = OrderedJson::array();
      for (const auto& id : t.order) {
        const auto& f = t.files[id];
        files.push_back({{"id", id},
                         {"offset", f.completed ? f.size : static_cast<int64_t>(f.data.size())},
                         {"completed", f.completed},
                         {"name", f.name}});
      }
      plan["files"] = std::move(files);
    }
    r_.cv_.notify_all();
    return reply(22, json::encodeCompact(plan));
  }

  StandInReceiver::File* file(const std::string& tid, const std::string& id) {
    auto t = r_.transfers.find(tid);
    if (t == r_.transfers.end() || tid != transfer_) return nullptr;
    auto f = t->second.files.find(id);
    return f == t->second.files.end() ? nullptr : &f->second;
  }

  Status begin(const json::Json& j) {
    std::lock_guard lock(r_.mu);
    auto* f = file(j.value("transferId", ""), j.value("id", ""));
    if (f == nullptr || f->completed) return fail("unknown file");
    int64_t offset = j.value("offset", int64_t{-1});
    if (offset != static_cast<int64_t>(f->data.size())) return fail("resume offset mismatch");
    r_.begins.push_back({f->name, offset});
    current_ = j.value("id", "");
    lastAck_ = offset;
    return {};
  }

  Status chunk(ByteView body) {
    if (body.size() < 42) return fail("short chunk");
    size_t n = (size_t{body[0]} << 8) | body[1];
    if (n == 0 || n > 100 || body.size() < 42 + n) return fail("bad chunk id");
    std::string id(asText(body.subspan(2, n)));
    int64_t offset = 0;
    for (size_t i = 0; i < 8; ++i) offset = (offset << 8) | body[2 + n + i];
    ByteView hash = body.subspan(10 + n, 32);
    ByteView data = body.subspan(42 + n);
    auto actual = platform::sha256(data);
    if (!std::equal(actual.begin(), actual.end(), hash.begin())) return fail("chunk hash mismatch");
    int64_t now = 0;
    {
      std::lock_guard lock(r_.mu);
      auto* f = file(transfer_, id);
      if (f == nullptr || id != current_ || offset != static_cast<int64_t>(f->data.size()))
        return fail("chunk offset mismatch");
      f->data.insert(f->data.end(), data.begin(), data.end());
      r_.maxChunkData = std::max(r_.maxChunkData, data.size());
      now = static_cast<int64_t>(f->data.size());
    }
    if (now - lastAck_ < (4 << 20)) return {};
    lastAck_ = now;
    {
      std::lock_guard lock(r_.mu);
      ++r_.acksSent;
    }
    OrderedJson ack{{"transferId", transfer_}, {"id", id}, {"offset", now}};
    return reply(29, json::encodeCompact(ack));
  }

  Status finish(const json::Json& j) {
    OrderedJson receipt;
    {
      std::lock_guard lock(r_.mu);
      std::string id = j.value("id", "");
      auto* f = file(j.value("transferId", ""), id);
      if (f == nullptr || id != current_) return fail("finish mismatch");
      current_.clear();
      std::string sha = hexEncode(platform::sha256(f->data));
      std::string expected = j.value("sha256", "");
      if (expected.empty()) expected = f->sha256;
      receipt["id"] = id;
      receipt["name"] = f->name;
      receipt["bytes"] = static_cast<int64_t>(f->data.size());
      if (r_.hashFailures > 0 || (!expected.empty() && expected != sha)) {
        if (r_.hashFailures > 0) --r_.hashFailures;
        f->data.clear();
        receipt["sha256"] = "";
        receipt["ok"] = false;
        receipt["error"] =
            "SHA-256 mismatch; the PC discarded the incomplete copy and will retry from 0.";
      } else if (static_cast<int64_t>(f->data.size()) != f->size) {
        receipt["sha256"] = "";
        receipt["ok"] = false;
        receipt["error"] = "size mismatch";
      } else {
        f->completed = true;
        receipt["sha256"] = sha;
        receipt["ok"] = true;
      }
    }
    r_.cv_.notify_all();
    return reply(26, json::encodeCompact(receipt));
  }

  Status control(uint8_t kind, const json::Json& j, bool cancel) {
    std::string tid = j.value("transferId", "");
    if (cancel) {
      std::lock_guard lock(r_.mu);
      r_.cancelled.push_back(tid);
    }
    return reply(kind, json::encodeCompact(OrderedJson{{"ok", true}, {"transferId", tid}}));
  }

  Status registerDevice(const json::Json& j) {
    std::string library;
    std::string deviceId = j.value("deviceId", "");
    std::string name = j.value("deviceName", "");
    {
      std::lock_guard lock(r_.app_.ledger.autoMu);
      library = r_.app_.ledger.autoLedger->LibraryID;
      autoDeviceRecord rec;
      rec.DeviceID = deviceId;
      rec.DeviceName = name;
      rec.FolderName = name;
      rec.SharedSecret = j.value("sharedSecret", "");
      r_.app_.ledger.autoLedger->Devices[deviceId] = rec;
    }
    return reply(61, json::encodeCompact(
                         OrderedJson{{"ok", true}, {"libraryId", library}, {"folderName", name}}));
  }

  Status baselineChunk(const json::Json& j) {
    {
      std::lock_guard lock(r_.mu);
      if (j.value("reset", false)) r_.baseline.clear();
      for (const auto& k : j.value("keys", json::Json::array())) {
        if (k.is_string()) r_.baseline.push_back(k.get<std::string>());
      }
      if (j.value("final", false)) std::sort(r_.baseline.begin(), r_.baseline.end());
    }
    return reply(63, R"({"ok":true})");
  }

  Status baselinePage(const json::Json& j) {
    OrderedJson page;
    {
      std::lock_guard lock(r_.mu);
      auto size = static_cast<int64_t>(r_.baseline.size());
      int64_t offset = std::clamp<int64_t>(j.value("offset", int64_t{0}), 0, size);
      int64_t limit = j.value("limit", int64_t{400});
      if (limit < 1 || limit > 1000) limit = 400;
      int64_t end = std::min(size, offset + limit);
      page["keys"] =
          std::vector<std::string>(r_.baseline.begin() + offset, r_.baseline.begin() + end);
      page["nextOffset"] = end;
      page["done"] = end == size;
    }
    return reply(65, json::encodeCompact(page));
  }

  Status statusQuery(const json::Json& j) {
    std::vector<std::string> asked;
    for (const auto& k : j.value("assetKeys", json::Json::array())) {
      if (k.is_string()) asked.push_back(k.get<std::string>());
    }
    std::vector<std::string> done;
    {
      std::lock_guard lock(r_.mu);
      r_.statusQueries.push_back(asked);
      for (const auto& k : asked) {
        if (r_.completedAssets.count(k) != 0) done.push_back(k);
      }
    }
    return reply(67, json::encodeCompact(OrderedJson{{"completedAssetKeys", done}}));
  }

  StandInReceiver& r_;
  StreamStart start_;
  std::string transfer_;
  std::string current_;
  int64_t lastAck_ = 0;
};

std::unique_ptr<ReceiveContext> StandInReceiver::make(const StreamStart& start) {
  {
    std::lock_guard lock(mu);
    streams.emplace_back(start.sessionID, start.receiveMode);
  }
  cv_.notify_all();
  return std::make_unique<StandInContext>(*this, start);
}

bool StandInReceiver::waitFor(const std::function<bool()>& pred,
                              std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu);
  return cv_.wait_for(lock, timeout, pred);
}

}  // namespace pelicove::testing
