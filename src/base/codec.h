// Strict standard Base64 (padding required) and lower-case hexadecimal.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace pelicove {

std::string base64Encode(ByteView data);
Result<Bytes> base64Decode(std::string_view text);
std::string hexEncode(ByteView data);
// Accepts upper- and lower-case digits.
Result<Bytes> hexDecode(std::string_view text);

}  // namespace pelicove
