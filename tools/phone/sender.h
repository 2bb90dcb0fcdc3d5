// Sending files on an authenticated stream, as the iPhone app does: sender status, manifest,
// resume plan, then for each file the plan still wants a begin at the plan's offset, checked
// chunks and a finish with the SHA-256, answered by a receipt.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "phone/phone_stream.h"
#include "wire/messages.h"

namespace pelicove::phone {

struct OutgoingFile {
  std::string id;
  std::filesystem::path path;
  std::string name;
  int64_t size = 0;
  std::string sha256;
  std::string mime;
  std::string assetKey;
  int64_t assetComponent = 0;
  int64_t assetComponentCount = 0;
};

struct OutgoingTransfer {
  std::string transferId;
  std::vector<OutgoingFile> files;
  bool automatic = false;
  std::string deviceId;
  std::string deviceName;
  std::string libraryId;
};

struct SendProgress {
  std::string name;
  int64_t fileOffset = 0;
  int64_t fileSize = 0;
  int64_t sentTotal = 0;  // data bytes sent on this stream
  double seconds = 0;
};

struct FileResult;

struct SendOptions {
  size_t chunkSize = 128 * 1024;  // data bytes per chunk; capped by the record size limit
  // Ends the stream once this many data bytes were sent, as an interruption would.
  int64_t stopAfterBytes = -1;
  bool announcePreparing = true;  // a sender status "preparing" before the manifest
  std::chrono::milliseconds replyTimeout{60'000};
  std::function<void(const SendProgress&)> onProgress;
  // Called for each file the receiver confirmed with a receipt, as the receipt arrives.
  std::function<void(const FileResult&)> onReceipt;
};

struct FileResult {
  std::string id;
  std::string path;
  std::string name;           // the name on the PC, from the plan or the receipt
  bool alreadyThere = false;  // the plan marked it completed
  bool accepted = true;       // false: the plan left it out
  bool ok = false;
  std::string error;
  int64_t beganAt = -1;  // offset of the last begin
  // From the end of the file's last chunk to its receipt: the receiver's finishing time as the
  // phone waits for it.
  double receiptWaitSeconds = 0;
  int64_t bytesSent = 0;
};

struct SendResult {
  std::string transferId;
  std::vector<FileResult> files;
  int64_t bytesSent = 0;
  double seconds = 0;
  bool interrupted = false;
  int chunkAcks = 0;
  bool allOK() const;
};

// Size, SHA-256, MIME type and name of a local file.
Result<OutgoingFile> describeFile(const std::filesystem::path& path, const std::string& id);
// The MIME type the phone states for a file name.
std::string mimeFor(const std::filesystem::path& path);

Result<SendResult> sendTransfer(PhoneStream& stream, const OutgoingTransfer& transfer,
                                const SendOptions& options);
// Kind 27 and kind 32; the result as the receiver answered it.
Result<controlResult> cancelTransfer(PhoneStream& stream, const std::string& transferId,
                                     std::chrono::milliseconds timeout);
Result<controlResult> pauseTransfer(PhoneStream& stream, const std::string& transferId,
                                    std::chrono::milliseconds timeout);

}  // namespace pelicove::phone
