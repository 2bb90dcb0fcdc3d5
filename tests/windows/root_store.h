// The current user's Root certificate store, which WinHTTP and Schannel trust: tests and the
// demo put the development service's CA there (Wine's profile asks no one).
#pragma once

#include <string>

#include "base/result.h"

namespace pelicove::testing {

// Adds (trusted) or removes every certificate of the PEM file at the UTF-8 path.
Status setRootStoreTrust(const std::string& pemFile, bool trusted);

}  // namespace pelicove::testing
