/*
 * Computes and checks the proofs built on a device's 32-byte secret. validateAutoPLV5Session takes
 * the secret from the ledger by the device id within the session id, then has autoPLV5SenderToken
 * compute the value again, so making and checking a token share one formula. Receiver state, ids,
 * token form and time are checked first, and the HMAC is reached only when they pass.
 * autoRelayAuthToken stands apart and involves neither session nor time.
 */
#include "autobackup/auto_tokens.h"

#include <charconv>
#include <vector>

#include "autobackup/devices.h"
#include "base/codec.h"
#include "base/ids.h"
#include "platform/crypto.h"

namespace pelicove {
namespace {

// Seconds allowed on either side of the receiver's clock.
constexpr int64_t kTokenSkew = 300;

Result<Bytes> decodeSecret(std::string_view secretB64) {
  auto secret = base64Decode(secretB64);
  // The length is that of the decoded bytes, not of the Base64 text.
  if (!secret || secret->size() != 32) return fail("invalid automatic transfer secret");
  return std::move(*secret);
}

bool hexDigits(std::string_view s) {
  for (char c : s) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !letter) return false;
  }
  return true;
}

std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t dot = s.find('.', start);
    // Empty parts are kept, so "a..b" gives "a", "" and "b", and an empty string gives one empty
    // part; the caller may therefore index the first part once the count is right.
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One text for each refusal, so the answer does not tell which check failed.
Status rejected() {
  return fail("automatic session rejected");
}

}  // namespace

Result<std::string> autoPLV5SenderToken(std::string_view secretB64, std::string_view sessionID,
                                        int64_t timestamp, std::string_view nonceHex) {
  auto secret = decodeSecret(secretB64);
  if (!secret) return secret.takeError();
  if (timestamp <= 0 || nonceHex.size() != 32 || !hexDigits(nonceHex))
    return fail("invalid automatic transfer token");
  std::string message(kAutoSenderTokenLabel);
  message += '|';
  message += sessionID;
  message += '|';
  message += std::to_string(timestamp);
  message += '|';
  message += nonceHex;
  auto mac = platform::hmacSha256(*secret, asBytes(message));
  // Wipes the decoded copy of the secret as soon as the MAC is made.
  platform::secureZero(*secret);
  return base64Encode(mac);
}

Status validateAutoPLV5Session(LedgerStore& l, const Lifecycle& life, const WallClock& clock,
                               const std::string& sessionID, const std::string& token) {
  if (life.autoResumeBlocked() || life.shuttingDown()) return rejected();
  if (!isAutoSessionID(sessionID) || token.empty()) return rejected();
  auto ids = parseAutoSessionID(sessionID);
  if (!ids || ids->libraryID.empty()) return rejected();

  const auto key = autoDeviceKey(l, ids->deviceID);
  // The device must be known and belong to the very library the session id names.
  if (!key || key->libraryID != ids->libraryID) return rejected();

  const auto parts = splitDots(token);
  if (parts.size() != 4 || parts[0] != "v1") return rejected();
  int64_t sent = 0;
  const auto* end = parts[1].data() + parts[1].size();
  auto [ptr, ec] = std::from_chars(parts[1].data(), end, sent);
  // The number must fill its whole part: "170x" parses as 170 but stops before the end and is
  // refused.
  if (ec != std::errc() || ptr != end) return rejected();
  // With now at 1000, times from 700 to 1300 pass, both ends included.
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(clock().time_since_epoch()).count();
  // Compared without overflow: a time far off either way is simply out of range.
  if (sent < now - kTokenSkew || sent > now + kTokenSkew) return rejected();

  // Also checks the nonce's form and that the time is above 0, which the steps above leave open.
  auto expected = autoPLV5SenderToken(key->sharedSecret, sessionID, sent, parts[2]);
  if (!expected) return rejected();
  if (!platform::constantTimeEqual(asBytes(*expected), asBytes(parts[3]))) return rejected();
  return {};
}

Result<std::string> autoRelayAuthToken(std::string_view secretB64) {
  auto secret = decodeSecret(secretB64);
  if (!secret) return secret.takeError();
  Bytes input(kAutoRelayAuthLabel.begin(), kAutoRelayAuthLabel.end());
  input.insert(input.end(), secret->begin(), secret->end());
  auto digest = platform::sha256(input);
  platform::secureZero(*secret);
  // The hash input holds the secret too, so it is wiped as well.
  platform::secureZero(input);
  return base64Encode(digest);
}

}  // namespace pelicove
