// The proofs a trusted phone derives from the secret it shared at registration: the sender
// token of an automatic "PLV5" stream and the token that lets the service tell this receiver a
// phone waits at a relay.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "autobackup/ledger_store.h"
#include "base/result.h"
#include "runtime/clock.h"
#include "runtime/lifecycle.h"

namespace pelicove {

// Shared with the phone and the service, byte for byte.
inline constexpr std::string_view kAutoSenderTokenLabel = "Pelicove-auto-plv5-v1";
inline constexpr std::string_view kAutoRelayAuthLabel = "Pelicove-auto-relay-auth-1";

// The token value: Base64 of HMAC-SHA256 under the secret over the label, session id, time and
// nonce joined by "|". Errors: "invalid automatic transfer secret" (not Base64 of 32 bytes),
// "invalid automatic transfer token" (a time not above 0, a nonce not 32 hexadecimal digits).
Result<std::string> autoPLV5SenderToken(std::string_view secretB64, std::string_view sessionID,
                                        int64_t timestamp, std::string_view nonceHex);

// A sender token "v1.<time>.<nonce>.<value>" for "auto:<library id>:<device id>", within 300 s
// of the receiver's clock, under that device's secret; refused while shutting down or while
// automatic transfers wait for a fresh pairing.
Status validateAutoPLV5Session(LedgerStore& l, const Lifecycle& life, const WallClock& clock,
                               const std::string& sessionID, const std::string& token);

// Base64 of SHA-256 over the label and the 32 secret bytes; the same for every request.
Result<std::string> autoRelayAuthToken(std::string_view secretB64);

}  // namespace pelicove
