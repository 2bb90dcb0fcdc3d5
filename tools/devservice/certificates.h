// The development service's own certificate authority and its server certificate, made on first
// start in the state folder. Receivers and phones trust the service through the CA file alone.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace pelicove::devservice {

struct CertificateFiles {
  std::filesystem::path caCert;  // give this to PELICOVE_CA_FILE
  std::filesystem::path caKey;
  std::filesystem::path serverCert;
  std::filesystem::path serverKey;
};

// Reuses the files when all exist and the server certificate is still valid for the names;
// otherwise makes a new CA and server certificate. The names default to loopback only.
Result<CertificateFiles> ensureCertificates(const std::filesystem::path& stateDir,
                                            const std::vector<std::string>& altNames = {
                                                "IP:127.0.0.1", "IP:::1", "DNS:localhost"});

}  // namespace pelicove::devservice
