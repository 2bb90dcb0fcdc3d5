// Certificates made at test time with the openssl command line, and a small HTTPS server on
// loopback (cpp-httplib) that serves on a thread of its own.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <string>
#include <thread>

namespace pelicove::testing {

struct TestPki {
  std::string error;  // empty when every file was made

  std::filesystem::path caCert;  // the test CA
  // For 127.0.0.1 and localhost, signed by the test CA.
  std::filesystem::path serverCert, serverKey;
  // Signed by the test CA for another host name only.
  std::filesystem::path wrongNameCert, wrongNameKey;
  // A second CA and a server certificate for 127.0.0.1 that it signed.
  std::filesystem::path otherCaCert;
  std::filesystem::path otherServerCert, otherServerKey;
};

// Made once per process in a temporary folder that is removed at exit.
const TestPki& testPki();

class TestHttpsServer {
 public:
  TestHttpsServer(const std::filesystem::path& cert, const std::filesystem::path& key);
  ~TestHttpsServer();
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  // Routes go here before start().
  httplib::SSLServer& server() { return server_; }
  // Binds 127.0.0.1 on a free port and serves until stop() or destruction.
  bool start();
  void stop();
  int port() const { return port_; }
  std::string baseURL() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace pelicove::testing
