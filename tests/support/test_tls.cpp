/*
 * Makes certificates by running the openssl command line and serves HTTPS from a background
 * thread. The two CAs come first, because signing a server certificate reads the CA's key and
 * certificate from the same folder. All commands append to one log, whose text is added to the
 * first error reported. The certificates are made on the first call of testPki and shared by the
 * rest of the process.
 */
#include "test_tls.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "test_support.h"

namespace pelicove::testing {
namespace {

// Single quotes keep spaces and shell characters in a path literal; the path itself must not
// contain a single quote.
std::string quote(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

// Output and errors are both appended to the log, and only exit status 0 counts as success.
bool run(const std::string& command, const std::filesystem::path& log) {
  return std::system((command + " >>" + quote(log) + " 2>&1").c_str()) == 0;
}

// Returns an empty string on success and a message otherwise, as makeLeaf does, so makePki can
// check all steps alike.
std::string makeCa(const std::filesystem::path& dir, const std::string& name,
                   const std::filesystem::path& log) {
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -days 2 -subj '/CN=" +
      name + "'" +
      " -addext 'basicConstraints=critical,CA:TRUE'"
      " -addext 'keyUsage=critical,keyCertSign,cRLSign'" +
      " -keyout " + quote(dir / (name + ".key")) + " -out " + quote(dir / (name + ".pem"));
  return run(cmd, log) ? "" : "cannot make CA " + name;
}

// Works in two steps: a key with a signing request, then the CA's signature over it. The
// extensions go through a file that is handed to the signing step, and altNames decides which
// hosts the certificate is valid for.
std::string makeLeaf(const std::filesystem::path& dir, const std::string& ca,
                     const std::string& name, const std::string& altNames, int serial,
                     const std::filesystem::path& log) {
  auto ext = dir / (name + ".ext");
  std::ofstream(ext) << "subjectAltName=" << altNames << "\n"
                     << "basicConstraints=critical,CA:FALSE\n"
                     << "keyUsage=critical,digitalSignature\n"
                     << "extendedKeyUsage=serverAuth\n";
  std::string req =
      "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -subj '/CN=" +
      name + "'" + " -keyout " + quote(dir / (name + ".key")) + " -out " +
      quote(dir / (name + ".csr"));
  std::string sign = "openssl x509 -req -days 2 -set_serial " + std::to_string(serial) + " -in " +
                     quote(dir / (name + ".csr")) + " -CA " + quote(dir / (ca + ".pem")) +
                     " -CAkey " + quote(dir / (ca + ".key")) + " -extfile " + quote(ext) +
                     " -out " + quote(dir / (name + ".pem"));
  // Signing is tried only if the request was made, since it reads that file.
  return run(req, log) && run(sign, log) ? "" : "cannot make certificate " + name;
}

TestPki makePki(const std::filesystem::path& dir) {
  TestPki p;
  auto log = dir / "openssl.log";
  // Elements of a braced list are evaluated in order, so both CAs exist before a leaf needs them.
  // A failed step does not stop the later ones.
  std::string steps[] = {
      makeCa(dir, "test-ca", log),
      makeCa(dir, "other-ca", log),
      makeLeaf(dir, "test-ca", "server", "IP:127.0.0.1,DNS:localhost", 2, log),
      makeLeaf(dir, "test-ca", "wrong-name", "DNS:elsewhere.invalid", 3, log),
      makeLeaf(dir, "other-ca", "other-server", "IP:127.0.0.1,DNS:localhost", 4, log),
  };
  for (const auto& e : steps) {
    // Keeps the first failure, as later ones may only follow from it.
    if (!e.empty() && p.error.empty()) p.error = e + ": " + readFile(log);
  }
  // The paths are filled in even after a failure, so callers must look at error before using them.
  p.caCert = dir / "test-ca.pem";
  p.serverCert = dir / "server.pem";
  p.serverKey = dir / "server.key";
  p.wrongNameCert = dir / "wrong-name.pem";
  p.wrongNameKey = dir / "wrong-name.key";
  p.otherCaCert = dir / "other-ca.pem";
  p.otherServerCert = dir / "other-server.pem";
  p.otherServerKey = dir / "other-server.key";
  return p;
}

}  // namespace

const TestPki& testPki() {
  // Declared before pki, so the folder exists when the certificates are made and is removed after
  // pki is destroyed.
  static TempDir dir;
  static TestPki pki = makePki(dir.path());
  return pki;
}

TestHttpsServer::TestHttpsServer(const std::filesystem::path& cert,
                                 const std::filesystem::path& key)
    : server_(cert.c_str(), key.c_str()) {
  // A client that gives up early must not end the test process through a write to its socket.
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Destroying a std::thread that is still joinable ends the process, so the server is stopped and
// joined first.
TestHttpsServer::~TestHttpsServer() {
  stop();
}

bool TestHttpsServer::start() {
  if (!server_.is_valid()) return false;
  // Binding happens on the caller's thread, so port_ is known before the server thread starts.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() only takes effect once the server runs.
  for (int i = 0; i < 500 && !server_.is_running(); ++i) {
    // With 500 rounds of 10 ms, the wait is limited to about five seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return server_.is_running();
}

// Without a running thread there is nothing to do, so it may be called twice or without a start().
void TestHttpsServer::stop() {
  if (!thread_.joinable()) return;
  server_.stop();
  thread_.join();
}

}  // namespace pelicove::testing
