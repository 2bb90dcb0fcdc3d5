// What a trusted phone derives from the secret it shared at registration: the "PLA6" proof, the
// sender token of an automatic "PLV5" session and the token the service uses to tell a waiting
// phone's receiver apart.
#pragma once

#include <cstdint>
#include <string>

#include "autobackup/auto_tokens.h"
#include "base/bytes.h"
#include "base/result.h"

namespace pelicove::phone {

// The receiver's own labels: the three peers must agree on them byte for byte.
inline constexpr std::string_view kAutoSenderTokenLabel = pelicove::kAutoSenderTokenLabel;
inline constexpr std::string_view kRelayAuthLabel = pelicove::kAutoRelayAuthLabel;

// "v1.<unix seconds>.<32 hex nonce>.<Base64 HMAC-SHA256>".
Result<std::string> autoSenderToken(ByteView secret, const std::string& sessionID,
                                    int64_t unixSeconds, const std::string& nonceHex);
// A fresh nonce and the given time.
Result<std::string> newAutoSenderToken(ByteView secret, const std::string& sessionID,
                                       int64_t unixSeconds);
// Base64 of SHA-256 over the label and the 32 secret bytes.
std::string relayAuthToken(ByteView secret);

}  // namespace pelicove::phone
