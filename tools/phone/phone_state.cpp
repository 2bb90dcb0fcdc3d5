/*
 * Moves the sender's state between memory and phone.json, the whole file each time. Loading
 * decodes the text into the structs through the decodeFields overloads; saving builds a JSON tree
 * and writes it indented. The two directions spell out the JSON keys separately, so a key added or
 * renamed on one side has to be changed on the other, or its value does not survive from one run
 * to the next. Loading also fills in a missing identity, but leaves writing it to the caller.
 */
#include "phone/phone_state.h"

#include "base/ids.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/system.h"
#include "sessions/session_json.h"

namespace pelicove::phone {

using json::OrderedJson;

void decodeFields(json::Reader& r, SavedCandidate& out) {
  r.field("host", out.Host).field("port", out.Port).field("kind", out.Kind);
}

void decodeFields(json::Reader& r, SavedSession& out) {
  r.field("service", out.Service)
      .field("caFile", out.CAFile)
      .field("id", out.ID)
      .field("senderToken", out.SenderToken)
      .field("receiverPublicKey", out.ReceiverPublicKey)
      .field("receiverName", out.ReceiverName)
      .field("candidates", out.Candidates)
      .field("relays", out.Relays)
      .field("phoneRelayTicket", out.PhoneRelayTicket);
}

void decodeFields(json::Reader& r, SavedAuto& out) {
  r.field("sharedSecret", out.SharedSecret)
      .field("libraryId", out.LibraryID)
      .field("folderName", out.FolderName)
      .field("receiverPublicKey", out.ReceiverPublicKey);
}

// size and mtime are what a later send compares with the file on disk before it reuses the stored
// id and hash.
void decodeFields(json::Reader& r, SavedFile& out) {
  r.field("id", out.ID)
      .field("path", out.Path)
      .field("size", out.Size)
      .field("mtime", out.MTime)
      .field("sha256", out.SHA256)
      .field("assetKey", out.AssetKey)
      .field("assetComponent", out.AssetComponent)
      .field("assetComponentCount", out.AssetComponentCount);
}

void decodeFields(json::Reader& r, SavedTransfer& out) {
  r.field("transferId", out.TransferID).field("automatic", out.Automatic).field("files", out.Files);
}

void decodeFields(json::Reader& r, PhoneState& out) {
  r.field("deviceId", out.DeviceID)
      .field("deviceName", out.DeviceName)
      .field("session", out.Session)
      .field("auto", out.Auto)
      .field("transfers", out.Transfers);
}

OrderedJson encodeCandidates(const std::vector<SavedCandidate>& list) {
  auto out = OrderedJson::array();
  for (const auto& c : list) out.push_back({{"host", c.Host}, {"port", c.Port}, {"kind", c.Kind}});
  return out;
}

OrderedJson encodeRelays(const std::vector<RelayCandidate>& list) {
  return json::Writer().value(list);
}

namespace {

// The keys must stay the same as those in the decodeFields overloads above, down to the nested
// objects.
OrderedJson encodeState(const PhoneState& s) {
  OrderedJson out;
  out["deviceId"] = s.DeviceID;
  out["deviceName"] = s.DeviceName;
  const SavedSession& ss = s.Session;
  out["session"] = {{"service", ss.Service},
                    {"caFile", ss.CAFile},
                    {"id", ss.ID},
                    {"senderToken", ss.SenderToken},
                    {"receiverPublicKey", ss.ReceiverPublicKey},
                    {"receiverName", ss.ReceiverName},
                    {"candidates", encodeCandidates(ss.Candidates)},
                    {"relays", encodeRelays(ss.Relays)},
                    {"phoneRelayTicket", ss.PhoneRelayTicket}};
  out["auto"] = {{"sharedSecret", s.Auto.SharedSecret},
                 {"libraryId", s.Auto.LibraryID},
                 {"folderName", s.Auto.FolderName},
                 {"receiverPublicKey", s.Auto.ReceiverPublicKey}};
  // Created as an array, so a state without transfers writes an empty list.
  auto transfers = OrderedJson::array();
  for (const auto& t : s.Transfers) {
    auto files = OrderedJson::array();
    for (const auto& f : t.Files) {
      files.push_back({{"id", f.ID},
                       {"path", f.Path},
                       {"size", f.Size},
                       {"mtime", f.MTime},
                       {"sha256", f.SHA256},
                       {"assetKey", f.AssetKey},
                       {"assetComponent", f.AssetComponent},
                       {"assetComponentCount", f.AssetComponentCount}});
    }
    transfers.push_back(
        {{"transferId", t.TransferID}, {"automatic", t.Automatic}, {"files", std::move(files)}});
  }
  out["transfers"] = std::move(transfers);
  return out;
}

}  // namespace

Result<PhoneState> loadPhoneState(const std::filesystem::path& dir) {
  PhoneState state;
  std::error_code ec;
  if (std::filesystem::exists(dir / "phone.json", ec)) {
    std::string text;
    {
      FILE* f = std::fopen((dir / "phone.json").c_str(), "rb");
      if (f == nullptr) return fail("cannot read " + (dir / "phone.json").string());
      char buf[8192];
      // Reads until fread returns 0, so the file may have any length: 20,000 bytes arrive as 8192,
      // 8192 and 3616.
      size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    auto decoded = json::decode<PhoneState>(text);
    // A file that does not decode is an error and not a fresh start. Phone::open then stops before
    // its save, so the damaged file is not overwritten with a new identity.
    if (!decoded) return fail("phone state: " + decoded.error());
    state = std::move(*decoded);
  }
  // Replaces a stored id that fails the check too. The new id exists only in memory until
  // savePhoneState runs; without that save the next run would be a different device.
  if (!safeID(state.DeviceID)) state.DeviceID = "phone-" + platform::randomHexID(8);
  if (state.DeviceName.empty()) {
    auto host = platform::hostName();
    // On a host named desk this gives "Reference iPhone on desk"; without a host name the suffix
    // is left out.
    state.DeviceName = "Reference iPhone" + (host && !host->empty() ? " on " + *host : "");
  }
  return state;
}

Status savePhoneState(const std::filesystem::path& dir, const PhoneState& state) {
  // The modes limit the folder and the file to their owner, because the state holds the sender
  // token and the shared secret.
  if (auto st = platform::makeDirs(dir, 0700); !st) return st;
  return platform::atomicWriteFile(dir / "phone.json",
                                   json::encodeIndented(encodeState(state)) + "\n", 0600);
}

}  // namespace pelicove::phone
