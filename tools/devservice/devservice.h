// The development pairing service in one object: HTTPS API (cpp-httplib over OpenSSL), relay
// node, and their own certificates. Tests start one per test on loopback with fresh folders; the
// pelicove-devservice program starts one for demos and manual runs.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/result.h"
#include "devservice/certificates.h"
#include "devservice/relay_node.h"
#include "devservice/service_state.h"

namespace httplib {
class SSLServer;
}

namespace pelicove::devservice {

struct DevServiceOptions {
  std::filesystem::path stateDir;  // certificates live here
  std::string host = "127.0.0.1";  // where both the API and the relay node listen
  // The host name in the URLs the service hands out (its own, QR images, pairing links); the
  // listen address when empty. Clients that match certificates by name only need "localhost".
  std::string urlHost;
  int port = 0;  // 0: any free port
  int relayPort = 0;
  std::string relayTLSName = "localhost";  // the name offered to receivers for verification
  ServiceSettings settings;                // lifetimes; URL and relays are filled in
  RelayTimeouts relayTimeouts;
  // One line per answered request ("POST /api/v5/session 201"); none when empty.
  std::function<void(const std::string&)> onRequest;
};

class DevService {
 public:
  static Result<std::unique_ptr<DevService>> start(DevServiceOptions options);
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  void stop();
  const std::string& baseURL() const { return baseURL_; }
  std::string caFile() const { return certs_.caCert.string(); }
  const CertificateFiles& certificates() const { return certs_; }
  int port() const { return port_; }
  int relayPort() const { return relay_->port(); }
  const std::string& host() const { return options_.host; }
  ServiceState& state() { return *state_; }
  RelayNode& relay() { return *relay_; }

 private:
  explicit DevService(DevServiceOptions options);

  DevServiceOptions options_;
  CertificateFiles certs_;
  std::string baseURL_;
  int port_ = 0;
  std::unique_ptr<ServiceState> state_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::unique_ptr<RelayNode> relay_;
  std::thread serverThread_;
};

}  // namespace pelicove::devservice
