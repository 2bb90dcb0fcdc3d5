/*
 * Groups a folder's files into assets and works out with the PC which of them still need sending.
 * scanAssets gives each asset a stable key, and planBackup sends those keys over the stream and
 * sorts the assets by the answers. The exchange is strictly request and reply: each message waits
 * for its answer before the next goes out. The first failed send, missing reply or undecodable
 * body ends the run with an error.
 */
#include "phone/backup.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/codec.h"
#include "platform/crypto.h"

namespace pelicove::phone {
namespace {

constexpr size_t kBatch = 1000;

// Waits for one record of the given kind and decodes its payload as T; a timeout or stream error
// is passed on unchanged.
template <class T>
Result<T> expectReply(PhoneStream& stream, uint8_t kind, std::chrono::milliseconds timeout) {
  auto record = stream.expect(kind, timeout);
  if (!record) return record.takeError();
  return decodeReply<T>(record->payload);
}

}  // namespace

// Gathers files in a map by relative path without extension, so the assets come out sorted by that
// path. "a/IMG_1.heic" and "a/IMG_1.mov" both land under "a/IMG_1" and form one asset. Files whose
// own name starts with a dot are skipped. A folder that cannot be opened gives an empty list.
std::vector<Asset> scanAssets(const std::filesystem::path& folder) {
  std::map<std::string, std::vector<std::filesystem::path>> byStem;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const auto& p = it->path();
    if (p.filename().string().rfind('.', 0) == 0) continue;
    auto rel = std::filesystem::relative(p, folder, ec);
    byStem[(rel.parent_path() / rel.stem()).generic_string()].push_back(p);
  }
  std::vector<Asset> out;
  for (auto& [stem, files] : byStem) {
    std::sort(files.begin(), files.end());
    // Only the relative stem is hashed, not the contents: an edited file keeps its key, while a
    // renamed or moved one gets a new key.
    std::string keyInput = "pelicove-phone-asset|" + stem;
    out.push_back({hexEncode(platform::sha256(asBytes(keyInput))), files});
  }
  return out;
}

// Success here means that an answer arrived and decoded. The ack can still be a refusal, so the
// caller must check its OK field.
Result<autoRegisterAck> registerDevice(PhoneStream& stream, const std::string& deviceId,
                                       const std::string& deviceName, const std::string& secretB64,
                                       std::chrono::milliseconds timeout) {
  if (auto st = stream.send(kKindAutoRegister,
                            json::encodeCompact(autoRegister{deviceId, deviceName, secretB64}));
      !st)
    return st.takeError();
  return expectReply<autoRegisterAck>(stream, kKindAutoRegisterAck, timeout);
}

Result<BackupPlan> planBackup(PhoneStream& stream, const BackupIdentity& id,
                              const std::vector<Asset>& assets, bool uploadBaseline,
                              std::chrono::milliseconds timeout) {
  BackupPlan plan;
  std::vector<std::string> keys;
  for (const auto& a : assets) keys.push_back(a.key);

  if (uploadBaseline) {
    size_t i = 0;
    // The body runs at least once, so an empty library still sends one empty chunk that is both
    // reset and final. 2500 keys go as 0-999 with reset, 1000-1999, and 2000-2499 with final.
    do {
      size_t end = std::min(keys.size(), i + kBatch);
      std::vector<std::string> part(keys.begin() + static_cast<ptrdiff_t>(i),
                                    keys.begin() + static_cast<ptrdiff_t>(end));
      bool last = end == keys.size();
      const autoBaselineChunk chunk{id.deviceId, id.libraryId, i == 0, std::move(part), last};
      if (auto st = stream.send(kKindAutoBaselineChunk, json::encodeCompact(chunk)); !st)
        return st.takeError();
      auto result = expectReply<autoBaselineResult>(stream, kKindAutoBaselineResult, timeout);
      if (!result) return result.takeError();
      // A refusal arrives as a well-formed reply, so it has to be turned into an error separately.
      if (!result->OK) return fail("baseline refused: " + result->Error);
      i = end;
    } while (i < keys.size());
  }

  // The offset for the next page is the one the PC returned, not a count kept here.
  int64_t offset = 0;
  for (;;) {
    const autoBaselineQuery query{id.deviceId, id.libraryId, offset, 1000};
    if (auto st = stream.send(kKindAutoBaselineQuery, json::encodeCompact(query)); !st)
      return st.takeError();
    auto record = stream.expect(kKindAutoBaselinePage, timeout);
    if (!record) return record.takeError();
    auto page = decodeReply<autoBaselinePageBody>(record->payload);
    if (!page) return fail("bad baseline page: " + page.error());
    plan.baselineKeys += page->Keys.size();
    // A page that does not move forward would loop for ever.
    if (page->Done || page->NextOffset <= offset) break;
    offset = page->NextOffset;
  }

  // Collects the replies of all batches, so the assets are sorted only after the last one. As
  // above, an empty library still sends one final query.
  std::set<std::string> completed;
  size_t i = 0;
  do {
    size_t end = std::min(keys.size(), i + kBatch);
    std::vector<std::string> part(keys.begin() + static_cast<ptrdiff_t>(i),
                                  keys.begin() + static_cast<ptrdiff_t>(end));
    bool last = end == keys.size();
    // The total is the whole library's key count, not this batch's, and stays the same from query
    // to query.
    const autoStatusQuery query{id.deviceId, id.libraryId, std::move(part),
                                static_cast<int64_t>(keys.size()), last};
    if (auto st = stream.send(kKindAutoStatusQuery, json::encodeCompact(query)); !st)
      return st.takeError();
    auto record = stream.expect(kKindAutoStatusReply, timeout);
    if (!record) return record.takeError();
    auto reply = decodeReply<autoStatusReply>(record->payload);
    if (!reply) return fail("bad status reply: " + reply.error());
    completed.insert(reply->CompletedAssetKeys.begin(), reply->CompletedAssetKeys.end());
    i = end;
  } while (i < keys.size());

  // Walks the local assets, so scan order is kept and a reported key with no local asset is
  // ignored.
  for (const auto& a : assets) {
    if (completed.count(a.key) != 0)
      plan.completed.push_back(a.key);
    else
      plan.missing.push_back(a);
  }
  return plan;
}

}  // namespace pelicove::phone
