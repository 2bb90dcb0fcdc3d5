// The reference sender as one object, used by the pelicove-phone program and by tests: it keeps
// its state folder, pairs through the service, finds a way to the receiver and runs the
// commands.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "phone/backup.h"
#include "phone/phone_state.h"
#include "phone/phone_stream.h"
#include "phone/sender.h"
#include "phone/service_client.h"

namespace pelicove::phone {

// Which paths a manual stream may take.
enum class Route { any, direct, relay };

// How a trusted phone reaches the receiver for Auto Backup.
enum class AutoVia {
  trusted,      // "PLA6" on a direct address
  sessionPLV5,  // "PLV5" with an automatic session id and token, on a direct address
  relay,        // announced to the service, "PLA6" through the relay node
};

struct PhoneOptions {
  std::filesystem::path stateDir;
  std::string caFile;  // trusted roots for the service and relays; empty: remembered, else system
  // Direct addresses to use instead of the session's candidates.
  std::vector<std::pair<std::string, int>> direct;
  Route route = Route::any;
  ConnectTimeouts timeouts;
  std::chrono::milliseconds replyTimeout{60'000};
  std::function<void(const std::string&)> log;
  // Unix seconds for the "PLA6" timestamp and automatic tokens.
  std::function<int64_t()> clock;
};

struct BackupOptions {
  AutoVia via = AutoVia::trusted;
  bool uploadBaseline = false;
  // A new transfer id even when an unfinished transfer of the same files is saved, as a phone
  // does that plans its run again after losing the PC.
  bool newTransfer = false;
  SendOptions send;
};

struct BackupResult {
  size_t assets = 0;
  BackupPlan plan;
  bool sent = false;  // false when the PC already had everything
  SendResult transfer;
};

class Phone {
 public:
  static Result<std::unique_ptr<Phone>> open(PhoneOptions options);

  const PhoneState& state() const { return state_; }

  // From a pairing link or a PNG file of its QR code.
  Result<PhoneSessionReply> pair(const std::string& linkOrPng);
  Result<std::unique_ptr<PhoneStream>> connectManual();
  Result<std::unique_ptr<PhoneStream>> connectAuto(AutoVia via);

  Result<SendResult> send(const std::vector<std::filesystem::path>& files,
                          const SendOptions& options);
  Result<controlResult> cancel(const std::string& transferId);
  Result<controlResult> pause(const std::string& transferId, AutoVia via);
  Result<autoRegisterAck> registerForBackup();
  Result<BackupResult> backup(const std::filesystem::path& folder, const BackupOptions& options);

 private:
  explicit Phone(PhoneOptions options) : options_(std::move(options)) {}
  void log(const std::string& line) const;
  std::string caFile() const;
  Status save();
  void refreshSession();
  std::vector<Endpoint> directEndpoints() const;
  Result<std::unique_ptr<PhoneStream>> firstReachable(
      const std::vector<Endpoint>& endpoints, const std::function<Status(PhoneStream&)>& handshake);
  // The same local files as an unfinished transfer get its ids back, so the receiver resumes.
  Result<OutgoingTransfer> prepareTransfer(std::vector<OutgoingFile> files, bool automatic,
                                           bool fresh = false);
  void forgetTransfer(const std::string& transferId);

  PhoneOptions options_;
  PhoneState state_;
  platform::TlsContextPtr relayTLS_;
};

}  // namespace pelicove::phone
