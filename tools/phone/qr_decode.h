// Reading a pairing QR code from a PNG file, as the phone's camera would: the image is sampled
// into modules, and the symbol (versions 1 to 10, error correction level L, as the pairing
// service draws it) is unmasked, de-interleaved, checked with its Reed-Solomon codewords and
// parsed. Damaged symbols are refused rather than corrected.
#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace pelicove::phone {

// Modules row by row, true for dark; width * width entries.
struct QRModules {
  int width = 0;
  std::vector<bool> dark;
};

Result<QRModules> sampleQRModules(ByteView png);
Result<std::string> decodeQRModules(const QRModules& modules);
Result<std::string> decodeQRPng(ByteView png);

}  // namespace pelicove::phone
