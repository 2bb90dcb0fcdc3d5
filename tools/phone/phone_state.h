// What the reference sender remembers between runs, in "phone.json" in its state folder: its
// identity, the paired session, the Auto Backup registration and unfinished transfers (so that
// a later send resumes with the same transfer and file ids).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "sessions/local_session.h"

namespace pelicove::phone {

struct SavedCandidate {
  std::string Host;
  int64_t Port = 0;
  std::string Kind;
};

struct SavedSession {
  std::string Service;  // pairing service base URL
  std::string CAFile;   // trusted roots for the service and its relays; empty: the system's
  std::string ID;
  std::string SenderToken;
  std::string ReceiverPublicKey;  // Base64
  std::string ReceiverName;
  std::vector<SavedCandidate> Candidates;
  std::vector<RelayCandidate> Relays;
  std::string PhoneRelayTicket;
};

struct SavedAuto {
  std::string SharedSecret;  // Base64 of 32 bytes
  std::string LibraryID;
  std::string FolderName;
  std::string ReceiverPublicKey;
};

struct SavedFile {
  std::string ID;
  std::string Path;
  int64_t Size = 0;
  int64_t MTime = 0;
  std::string SHA256;
  // Automatic transfers.
  std::string AssetKey;
  int64_t AssetComponent = 0;
  int64_t AssetComponentCount = 0;
};

struct SavedTransfer {
  std::string TransferID;
  bool Automatic = false;
  std::vector<SavedFile> Files;
};

struct PhoneState {
  std::string DeviceID;
  std::string DeviceName;
  SavedSession Session;
  SavedAuto Auto;
  std::vector<SavedTransfer> Transfers;
};

void decodeFields(json::Reader& r, SavedCandidate& out);
void decodeFields(json::Reader& r, SavedSession& out);
void decodeFields(json::Reader& r, SavedAuto& out);
void decodeFields(json::Reader& r, SavedFile& out);
void decodeFields(json::Reader& r, SavedTransfer& out);
void decodeFields(json::Reader& r, PhoneState& out);

json::OrderedJson encodeCandidates(const std::vector<SavedCandidate>& list);
json::OrderedJson encodeRelays(const std::vector<RelayCandidate>& list);

// A missing file gives a fresh identity. The device id passes safeID.
Result<PhoneState> loadPhoneState(const std::filesystem::path& dir);
Status savePhoneState(const std::filesystem::path& dir, const PhoneState& state);

}  // namespace pelicove::phone
