// The message handlers that process() calls. Each returns an error that ends the stream; answers
// that let the stream go on are replies the handler sends itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "receive/reception.h"
#include "receive/rx_context.h"
#include "wire/messages.h"

namespace pelicove {

// Transfers and resume: validates, creates or resumes the transfer, replies with the resume plan.
Status handleManifest(rxContext& ctx, const std::string& transferID,
                      const std::vector<fileMeta>& files, const std::string& kind,
                      const std::string& deviceID, const std::string& deviceName,
                      const std::string& libraryID);

// File reception.
Status beginFile(rxContext& ctx, const std::string& transferID, const std::string& id,
                 int64_t offset);
Status handleChunk(rxContext& ctx, ByteView body);
Status finishFile(rxContext& ctx, const std::string& transferID, const std::string& id,
                  const std::string& sha256, int64_t size);

// Cancel and pause control (kinds 27 and 32).
Status cancel(rxContext& ctx, const std::string& transferID);
Status pauseByControl(rxContext& ctx, const std::string& transferID);

// Automatic backup, kinds 60, 62, 64 and 66, with the raw body: each decodes it, applies the
// identity test where it belongs, asks the ledger and replies (61, 63, 65, 67). The connection
// mode has already been checked.
Status handleAutoRegister(rxContext& ctx, ByteView body);
Status handleAutoBaselineChunk(rxContext& ctx, ByteView body);
Status handleAutoBaselineQuery(rxContext& ctx, ByteView body);
Status handleAutoStatusQuery(rxContext& ctx, ByteView body);

// The sender's status line (kind 30); autoDeviceID is the stream's logical automatic device id.
void senderStatus(StatusBoard& a, ReceiveMode mode, const std::string& transferID,
                  const std::string& state, int64_t fileCount, const std::string& autoDeviceID);
// The task a status report of the transfer speaks for: the device's on an automatic stream or
// for an "auto_" transfer, else the transfer's own.
std::string senderStatusTaskKey(ReceiveMode mode, const std::string& transferID,
                                const std::string& autoDeviceID);
// At a stream's end: the tasks its status reports opened that no transfer of the stream carries
// on (every key but keep) end, and a preparing headline gives way to the paused one.
void endSenderStatusTasks(StatusBoard& a, const std::set<std::string>& keys,
                          const std::string& keep);
// The sender status handler. Every report is answered, so a report can only be left without
// effect: a "preparing" one that names no safe transfer id (checked as every handler checks
// ids), or one that would open more than kMaxStatusTasksPerStream tasks on its stream.
void handleSenderStatus(rxContext& ctx, const std::string& transferID, const std::string& state,
                        int64_t fileCount);

}  // namespace pelicove
