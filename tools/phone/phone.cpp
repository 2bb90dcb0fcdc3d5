/*
 * Carries out the sender's commands: the state is loaded once, pairing fills the saved session,
 * and each later command opens its own stream, does its exchange and returns. Pairing has to come
 * before a manual stream, and registration, which itself runs over a manual stream, before an
 * automatic one. Both kinds of stream are found by walking a list of endpoints with a matching
 * handshake. Sends record their transfer on disk before file data goes out and drop the record
 * once everything has arrived, so an interrupted run can be taken up again.
 */
#include "phone/phone.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "base/codec.h"
#include "base/ids.h"
#include "base/text.h"
#include "common/pairing_uri.h"
#include "phone/auto_tokens.h"
#include "phone/qr_decode.h"
#include "platform/crypto.h"

namespace pelicove::phone {
namespace {

// The count is in ticks of the file clock, whose epoch the standard leaves open, so it serves only
// to be compared for equality with a saved value. An unreadable time gives 0.
int64_t modifiedTime(const std::filesystem::path& p) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(p, ec);
  return ec ? 0 : static_cast<int64_t>(t.time_since_epoch().count());
}

// Asks for one byte more than max, so an oversized file shows itself in the read. With max 10, a
// 10-byte file passes, while a 5000-byte file stops at 11 and is refused.
Result<std::string> readSmallFile(const std::filesystem::path& path, size_t max) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  std::string data;
  data.resize(max + 1);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<size_t>(in.gcount()));
  if (data.size() > max) return fail(path.string() + " is too large");
  return data;
}

}  // namespace

// The steps build on each other: caFile() needs the loaded state, and the TLS context needs
// caFile(). The closing save puts a newly made device id on disk before a command can use it.
Result<std::unique_ptr<Phone>> Phone::open(PhoneOptions options) {
  std::unique_ptr<Phone> p(new Phone(std::move(options)));
  auto state = loadPhoneState(p->options_.stateDir);
  if (!state) return state.takeError();
  p->state_ = std::move(*state);
  // pair stores this path in the state, and a later run may start in another working directory,
  // where a relative path would point elsewhere.
  if (!p->options_.caFile.empty())
    p->options_.caFile = std::filesystem::absolute(p->options_.caFile).string();
  if (!p->options_.clock) {
    p->options_.clock = [] {
      return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    };
  }
  auto tls = platform::tlsClientContext(p->caFile());
  if (!tls) return tls.takeError();
  p->relayTLS_ = *tls;
  if (auto st = p->save(); !st) return st.takeError();
  return p;
}

void Phone::log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

std::string Phone::caFile() const {
  return !options_.caFile.empty() ? options_.caFile : state_.Session.CAFile;
}

Status Phone::save() {
  return savePhoneState(options_.stateDir, state_);
}

// Text without the scheme in front is taken as a file path. The state changes only after the
// service has answered, so a failed pairing leaves the former session in place.
Result<PhoneSessionReply> Phone::pair(const std::string& linkOrPng) {
  std::string link = linkOrPng;
  if (!equalFoldAscii(std::string_view(linkOrPng).substr(0, 9), "pelicove:")) {
    auto png = readSmallFile(linkOrPng, 2u << 20);
    if (!png) return png.takeError();
    auto text = decodeQRPng(asBytes(*png));
    if (!text) return fail("QR code: " + text.error());
    link = *text;
  }
  auto uri = tools::parsePairingURI(link);
  if (!uri) return uri.takeError();
  auto reply = pairSession(*uri, caFile(), state_.DeviceName);
  if (!reply) return reply.takeError();
  SavedSession& s = state_.Session;
  s = SavedSession{};
  s.Service = uri->service;
  s.CAFile = caFile();
  s.ID = reply->SessionID;
  s.SenderToken = reply->SenderToken;
  s.ReceiverPublicKey = reply->ReceiverPublicKey;
  s.ReceiverName = reply->ReceiverName;
  s.Candidates = reply->Candidates;
  s.Relays = reply->Relays;
  s.PhoneRelayTicket = reply->PhoneRelayTicket;
  if (auto st = save(); !st) return st.takeError();
  log("paired with " + (s.ReceiverName.empty() ? std::string("the receiver") : s.ReceiverName) +
      " · session " + s.ID);
  return reply;
}

// Best effort: a failure is logged and the saved addresses stay in use, so callers get no status.
// The session id, sender token and receiver key are left alone.
void Phone::refreshSession() {
  if (state_.Session.ID.empty()) return;
  auto fresh = phone::refreshSession(state_.Session);
  if (!fresh) {
    log("session refresh failed (using the saved addresses): " + fresh.error());
    return;
  }
  state_.Session.Candidates = fresh->Candidates;
  state_.Session.Relays = fresh->Relays;
  // An answer without a ticket keeps the saved one, whereas the address lists above are replaced
  // even by empty ones.
  if (!fresh->PhoneRelayTicket.empty()) state_.Session.PhoneRelayTicket = fresh->PhoneRelayTicket;
  (void)save();
}

std::vector<Endpoint> Phone::directEndpoints() const {
  std::vector<Endpoint> out;
  if (!options_.direct.empty()) {
    for (const auto& [host, port] : options_.direct) out.push_back(Endpoint::direct(host, port));
    return out;
  }
  for (const auto& c : state_.Session.Candidates)
    out.push_back(Endpoint::direct(c.Host, static_cast<int>(c.Port)));
  return out;
}

// Tries the endpoints one at a time in list order, so callers set the preference by the order they
// build. An endpoint counts as reached only when its handshake succeeds too; a stream that fails
// there is destroyed, and so closed, before the next is dialled. If none works, the error joins
// the reason for each.
Result<std::unique_ptr<PhoneStream>> Phone::firstReachable(
    const std::vector<Endpoint>& endpoints, const std::function<Status(PhoneStream&)>& handshake) {
  if (endpoints.empty()) return fail("no address of the receiver is known");
  std::string errors;
  for (const auto& e : endpoints) {
    auto conn = connectEndpoint(e, relayTLS_, options_.timeouts);
    if (!conn) {
      log(e.describe() + ": " + conn.error());
      errors += (errors.empty() ? "" : "; ") + e.describe() + ": " + conn.error();
      continue;
    }
    auto stream = std::make_unique<PhoneStream>(*conn);
    if (auto st = handshake(*stream); !st) {
      log(e.describe() + ": " + st.error());
      errors += (errors.empty() ? "" : "; ") + e.describe() + ": " + st.error();
      continue;
    }
    log("connected " + e.describe());
    return stream;
  }
  return fail("could not reach the receiver (" + errors + ")");
}

Result<std::unique_ptr<PhoneStream>> Phone::connectManual() {
  // The reference stays bound to state_.Session, so addresses and a ticket stored by
  // refreshSession below are visible through it.
  const SavedSession& s = state_.Session;
  if (s.ID.empty() || s.SenderToken.empty()) return fail("not paired; run pair first");
  if (options_.direct.empty() || options_.route == Route::relay) refreshSession();
  auto pub = base64Decode(s.ReceiverPublicKey);
  if (!pub || pub->size() != 32) return fail("the receiver's public key is unusable");
  std::vector<Endpoint> endpoints;
  // Direct addresses go into the list ahead of the relays, so a relay is tried only after they
  // have failed.
  if (options_.route != Route::relay) endpoints = directEndpoints();
  if (options_.route != Route::direct && !s.PhoneRelayTicket.empty()) {
    for (const auto& r : s.Relays) {
      endpoints.push_back(Endpoint::viaRelay(r.Host, static_cast<int>(r.Port), r.TLSServerName,
                                             s.PhoneRelayTicket));
    }
  }
  Bytes key = *pub;
  return firstReachable(
      endpoints, [&](PhoneStream& stream) { return stream.manual(s.ID, s.SenderToken, key); });
}

// The secret, library id and receiver key come from the registration, while direct candidates and
// the service address come from the paired session. The route option plays no part here: via alone
// picks the path.
Result<std::unique_ptr<PhoneStream>> Phone::connectAuto(AutoVia via) {
  const SavedAuto& a = state_.Auto;
  auto secret = base64Decode(a.SharedSecret);
  if (!secret || secret->size() != 32 || a.LibraryID.empty())
    return fail("not registered for Auto Backup; run register first");
  auto pub = base64Decode(a.ReceiverPublicKey);
  if (!pub || pub->size() != 32) return fail("the receiver's public key is unusable");
  Bytes key = *pub;
  Bytes sharedSecret = *secret;
  const std::string deviceId = state_.DeviceID;
  const std::string libraryId = a.LibraryID;
  int64_t now = options_.clock();
  auto trusted = [&](PhoneStream& stream) {
    return stream.trusted(deviceId, libraryId, sharedSecret, key, static_cast<uint64_t>(now));
  };

  if (via == AutoVia::relay) {
    if (state_.Session.Service.empty()) return fail("no pairing service known; pair first");
    // The relays and the ticket used below come from this announcement, not from the saved
    // session.
    auto slot = announceAutoRelay(state_.Session.Service, caFile(), deviceId, libraryId,
                                  relayAuthToken(sharedSecret));
    if (!slot) return slot.takeError();
    log("waiting at the relay for the receiver (announcement " + slot->ID + ")");
    std::vector<Endpoint> endpoints;
    for (const auto& r : slot->Relays) {
      endpoints.push_back(Endpoint::viaRelay(r.Host, static_cast<int>(r.Port), r.TLSServerName,
                                             slot->PhoneRelayTicket));
    }
    return firstReachable(endpoints, trusted);
  }
  if (options_.direct.empty()) refreshSession();
  if (via == AutoVia::trusted) return firstReachable(directEndpoints(), trusted);
  const std::string sessionID = autoSessionID(libraryId, deviceId);
  return firstReachable(directEndpoints(), [&](PhoneStream& stream) -> Status {
    // Made inside the handshake, so each address tried gets a token of its own.
    auto token = newAutoSenderToken(sharedSecret, sessionID, now);
    if (!token) return token.takeError();
    return stream.manual(sessionID, *token, key);
  });
}

// Completes the file details, then looks for a saved transfer of the same files. A match lends its
// transfer id, file ids and hashes without the files being hashed again, which is why size and
// modified time must both agree. Otherwise new ids are drawn, the files are hashed and the entry
// is saved.
Result<OutgoingTransfer> Phone::prepareTransfer(std::vector<OutgoingFile> files, bool automatic,
                                                bool fresh) {
  for (auto& f : files) {
    std::error_code ec;
    // Saved paths are compared as text, so they must not depend on the working directory.
    f.path = std::filesystem::absolute(f.path, ec);
    auto size = std::filesystem::file_size(f.path, ec);
    if (ec) return fail(f.path.string() + ": " + ec.message());
    f.size = static_cast<int64_t>(size);
    f.name = f.path.filename().string();
    f.mime = mimeFor(f.path);
  }
  // Position counts: a saved list of a, b does not match b, a. The lengths are compared first
  // because the loop indexes both lists with one counter.
  auto same = [&](const SavedTransfer& t) {
    if (t.Automatic != automatic || t.Files.size() != files.size()) return false;
    for (size_t i = 0; i < files.size(); ++i) {
      const SavedFile& s = t.Files[i];
      const OutgoingFile& f = files[i];
      if (s.Path != f.path.string() || s.Size != f.size || s.MTime != modifiedTime(f.path) ||
          s.AssetKey != f.assetKey || s.AssetComponent != f.assetComponent)
        return false;
    }
    return true;
  };
  OutgoingTransfer t;
  t.automatic = automatic;
  auto pending = fresh ? state_.Transfers.end()
                       : std::find_if(state_.Transfers.begin(), state_.Transfers.end(), same);
  if (pending != state_.Transfers.end()) {
    t.transferId = pending->TransferID;
    for (size_t i = 0; i < files.size(); ++i) {
      files[i].id = pending->Files[i].ID;
      files[i].sha256 = pending->Files[i].SHA256;
    }
    log("resuming transfer " + t.transferId);
  } else {
    SavedTransfer saved;
    saved.TransferID = platform::randomHexID(12);
    saved.Automatic = automatic;
    for (auto& f : files) {
      auto described = describeFile(f.path, platform::randomHexID(8));
      if (!described) return described.takeError();
      f.id = described->id;
      f.sha256 = described->sha256;
      saved.Files.push_back({f.id, f.path.string(), f.size, modifiedTime(f.path), f.sha256,
                             f.assetKey, f.assetComponent, f.assetComponentCount});
    }
    t.transferId = saved.TransferID;
    state_.Transfers.push_back(std::move(saved));
    // On disk before any file data is sent, so a run that breaks off later finds these ids again.
    if (auto st = save(); !st) return st.takeError();
  }
  t.files = std::move(files);
  return t;
}

void Phone::forgetTransfer(const std::string& transferId) {
  std::erase_if(state_.Transfers,
                [&](const SavedTransfer& t) { return t.TransferID == transferId; });
  (void)save();
}

Result<SendResult> Phone::send(const std::vector<std::filesystem::path>& paths,
                               const SendOptions& options) {
  if (paths.empty()) return fail("no files to send");
  std::vector<OutgoingFile> files;
  for (const auto& p : paths) {
    OutgoingFile f;
    f.path = p;
    files.push_back(std::move(f));
  }
  // Preparing comes before connecting, so even a failed connection leaves an entry that the next
  // send of these files picks up.
  auto transfer = prepareTransfer(std::move(files), false);
  if (!transfer) return transfer.takeError();
  auto stream = connectManual();
  if (!stream) return stream.takeError();
  auto result = sendTransfer(**stream, *transfer, options);
  // A partial success keeps the entry, so sending the same files again resumes under the same ids.
  if (result && result->allOK()) forgetTransfer(transfer->transferId);
  return result;
}

Result<controlResult> Phone::cancel(const std::string& transferId) {
  auto stream = connectManual();
  if (!stream) return stream.takeError();
  auto result = cancelTransfer(**stream, transferId, options_.replyTimeout);
  if (result && result->OK) forgetTransfer(transferId);
  return result;
}

Result<controlResult> Phone::pause(const std::string& transferId, AutoVia via) {
  auto stream = connectAuto(via);
  if (!stream) return stream.takeError();
  return pauseTransfer(**stream, transferId, options_.replyTimeout);
}

// A refusal by the receiver comes back as an ack with OK false, not as an error, so callers have
// to look at both. The saved registration changes only when OK is true.
Result<autoRegisterAck> Phone::registerForBackup() {
  auto stream = connectManual();
  if (!stream) return stream.takeError();
  std::string secret = state_.Auto.SharedSecret;
  auto decoded = base64Decode(secret);
  // A usable saved secret is offered again, so registering twice keeps it. A new one is drawn when
  // the stored text does not decode to 32 bytes.
  if (!decoded || decoded->size() != 32) {
    auto fresh = platform::randomBytes(32);
    if (!fresh) return fresh.takeError();
    secret = base64Encode(*fresh);
  }
  auto ack =
      registerDevice(**stream, state_.DeviceID, state_.DeviceName, secret, options_.replyTimeout);
  if (!ack) return ack;
  if (ack->OK) {
    state_.Auto.SharedSecret = secret;
    state_.Auto.LibraryID = ack->LibraryID;
    state_.Auto.FolderName = ack->FolderName;
    // Copied because a new pairing overwrites the session, while the registration must keep the
    // key of the receiver it was made with.
    state_.Auto.ReceiverPublicKey = state_.Session.ReceiverPublicKey;
    if (auto st = save(); !st) return st.takeError();
  }
  return ack;
}

Result<BackupResult> Phone::backup(const std::filesystem::path& folder,
                                   const BackupOptions& options) {
  BackupResult result;
  auto assets = scanAssets(folder);
  result.assets = assets.size();
  auto stream = connectAuto(options.via);
  if (!stream) return stream.takeError();
  BackupIdentity id{state_.DeviceID, state_.DeviceName, state_.Auto.LibraryID};
  auto plan = planBackup(**stream, id, assets, options.uploadBaseline, options_.replyTimeout);
  if (!plan) return plan.takeError();
  result.plan = *plan;
  if (plan->missing.empty()) return result;

  std::vector<OutgoingFile> files;
  for (const auto& asset : plan->missing) {
    // An asset with two components becomes two files with the same key, numbered 0 and 1, each
    // with a count of 2.
    for (size_t i = 0; i < asset.components.size(); ++i) {
      OutgoingFile f;
      f.path = asset.components[i];
      f.assetKey = asset.key;
      f.assetComponent = static_cast<int64_t>(i);
      f.assetComponentCount = static_cast<int64_t>(asset.components.size());
      files.push_back(std::move(f));
    }
  }
  auto transfer = prepareTransfer(std::move(files), true, options.newTransfer);
  if (!transfer) return transfer.takeError();
  transfer->deviceId = id.deviceId;
  transfer->deviceName = id.deviceName;
  transfer->libraryId = id.libraryId;
  auto sent = sendTransfer(**stream, *transfer, options.send);
  if (!sent) return sent.takeError();
  result.sent = true;
  result.transfer = *sent;
  if (sent->allOK()) forgetTransfer(transfer->transferId);
  return result;
}

}  // namespace pelicove::phone
