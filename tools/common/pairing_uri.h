// The text a pairing QR code carries: where the service is, which session, and the code that
// proves the phone saw the QR code. Form:
//   pelicove://pair?v=5&service=<percent-encoded base URL>&session=<id>&code=<code>
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace pelicove::tools {

struct PairingURI {
  std::string service;  // https base URL of the pairing service
  std::string session;  // passes safeID
  std::string code;     // 8 to 128 letters, digits, '-' or '_'
};

std::string formatPairingURI(const PairingURI& uri);
Result<PairingURI> parsePairingURI(std::string_view text);

std::string percentEncode(std::string_view text);
// Fails on a '%' not followed by two hexadecimal digits.
Result<std::string> percentDecode(std::string_view text);

}  // namespace pelicove::tools
