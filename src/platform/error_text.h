// The system's error texts in the product's style: lower-case phrases, as in
// "open /x/y.part: no such file or directory".
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace pelicove::platform {

// The text of an error number of the C library (errno), lower-cased.
std::string errorText(int err);
std::string errorText(const std::error_code& ec);
// "<op> <path>: <reason>".
std::string osErrorText(std::string_view op, std::string_view path, int err);

}  // namespace pelicove::platform
