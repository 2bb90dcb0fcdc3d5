// The stream handlers of the automatic-backup messages (kinds 60, 62, 64 and 66). The receive
// context has already checked the connection mode.
#include "autobackup/auto_messages.h"
#include "autobackup/devices.h"
#include "base/ids.h"
#include "receive/handlers.h"
#include "receive/status_scan.h"

namespace pelicove {
namespace {

// An automatic stream may speak only for its own device; a manual stream carries no identity.
bool identityMatches(const rxContext& ctx, const std::string& libraryID,
                     const std::string& deviceID) {
  if (!isAutomatic(ctx.mode)) return true;
  // The session ID is rebuilt from the two IDs the message names and compared with the stream's
  // own.
  return ctx.sessionID == autoSessionID(libraryID, deviceID);
}

constexpr const char* kIdentityMismatch = "automatic transfer identity mismatch";

}  // namespace

Status handleAutoRegister(rxContext& ctx, ByteView body) {
  // A body that does not decode fails the handler before the ledger is touched, and no
  // acknowledgement is sent.
  auto m = json::decode<autoRegister>(asText(body));
  if (!m) return fail("bad automatic transfer registration");
  auto ack = registerAutoDevice(ctx.engine.ledger, ctx.engine.folders, ctx.engine.now, m->DeviceID,
                                m->DeviceName, m->SharedSecret);
  return ctx.reply(kKindAutoRegisterAck, json::encodeCompact(ack));
}

// A mismatched identity or a failed update is not a failed Status here, unlike in the two queries
// below: its text goes into refusal and the sender gets a result message either way. Only an
// undecodable body or a failed reply fails the handler.
Status handleAutoBaselineChunk(rxContext& ctx, ByteView body) {
  auto m = json::decode<autoBaselineChunk>(asText(body));
  if (!m) return fail("bad automatic transfer baseline");
  std::string refusal;
  // The update sits in the else branch, so a message with the wrong identity changes no baseline.
  if (!identityMatches(ctx, m->LibraryID, m->DeviceID)) {
    refusal = kIdentityMismatch;
  } else if (auto st = updateAutoBaseline(ctx.engine.ledger, ctx.engine.now, m->DeviceID,
                                          m->LibraryID, m->Reset, m->Keys, m->Final);
             !st) {
    refusal = st.error();
  }
  return ctx.reply(kKindAutoBaselineResult,
                   json::encodeCompact(autoBaselineResult::refusedWith(refusal)));
}

Status handleAutoBaselineQuery(rxContext& ctx, ByteView body) {
  auto m = json::decode<autoBaselineQuery>(asText(body));
  if (!m) return fail("bad baseline query");
  if (!identityMatches(ctx, m->LibraryID, m->DeviceID)) return fail(kIdentityMismatch);
  auto page = autoBaselinePage(ctx.engine.ledger, m->DeviceID, m->LibraryID, m->Offset, m->Limit);
  // The error leaves through the Status and no page is sent, so a failed lookup cannot be mistaken
  // for an empty page.
  if (!page) return page.takeError();
  return ctx.reply(kKindAutoBaselinePage, json::encodeCompact(*page));
}

Status handleAutoStatusQuery(rxContext& ctx, ByteView body) {
  auto m = json::decode<autoStatusQuery>(asText(body));
  if (!m) return fail("bad automatic transfer status query");
  if (!identityMatches(ctx, m->LibraryID, m->DeviceID)) return fail(kIdentityMismatch);
  auto completed = autoCompletedAssets(ctx.engine.ledger, m->DeviceID, m->LibraryID, m->AssetKeys,
                                       m->TotalItems, m->Final);
  if (!completed) return completed.takeError();
  // Comes after the lookup because it takes the completed assets along with the keys asked for. A
  // failed lookup therefore notes nothing, while a reply that fails has already been noted.
  noteAutoStatusQuery(ctx, m->DeviceID, m->AssetKeys, *completed, m->TotalItems, m->Final);
  return ctx.reply(kKindAutoStatusReply, json::encodeCompact(autoStatusReply{*completed}));
}

}  // namespace pelicove
