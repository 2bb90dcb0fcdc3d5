// The pairing QR code as a PNG image: libqrencode for the symbol, libpng for the file.
#pragma once

#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace pelicove::devservice {

// Error correction level L keeps the symbol small; a screen shows it without damage. Each module
// is `scale` pixels, with a quiet zone of four modules.
Result<Bytes> qrPng(const std::string& text, int scale = 8);

}  // namespace pelicove::devservice
