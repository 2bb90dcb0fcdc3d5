// The certificates of a PEM file as DER blobs, for the HTTPS client's and the TLS client's extra
// trusted roots. Windows' certificate stores take DER; PEM is what the files hold everywhere.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace pelicove::platform::win {

// Every "CERTIFICATE" block of the file at the UTF-8 path, in order. Errors name the file under
// `what` ("extra trusted roots"): the file cannot be read, a block is not Base64, or none is there.
Result<std::vector<std::string>> readPemCertificates(const std::string& path,
                                                     const std::string& what);

}  // namespace pelicove::platform::win
