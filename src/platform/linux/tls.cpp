/*
 * Runs TLS over an existing connection with OpenSSL, for both the client and the server side.
 * Encrypted bytes pass through memory buffers: input read from the inner connection is fed to the
 * SSL object, and what that object produces is drained and written out. Contexts hold the
 * certificates and trust settings and are shared by the connections made from them. A connection
 * is handed to the caller only after its handshake has succeeded. Deadlines and closing are passed
 * on to the inner connection, so they also end a TLS call that is waiting for the network.
 */
#include "platform/tls.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

namespace pelicove::platform {

// Frees the SSL_CTX when the last shared pointer to it goes.
class TlsContext {
 public:
  explicit TlsContext(SSL_CTX* ctx) : ctx_(ctx) {}
  ~TlsContext() { SSL_CTX_free(ctx_); }
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  SSL_CTX* get() const { return ctx_; }

 private:
  SSL_CTX* ctx_;
};
namespace {

// Bytes taken from the network per read: large enough that a bulk stream costs few calls.
constexpr size_t kNetChunk = 256 * 1024;

bool isIPAddress(const std::string& name) {
  // 16 bytes hold an IPv6 address, the larger of the two.
  std::array<uint8_t, 16> buf{};
  return inet_pton(AF_INET, name.c_str(), buf.data()) == 1 ||
         inet_pton(AF_INET6, name.c_str(), buf.data()) == 1;
}

// The SSL object works on two memory buffers; this class moves bytes between them and the
// underlying connection, so TLS never blocks while holding its lock.
class TlsConn final : public Conn {
 public:
  // Takes over ssl. SSL_set_bio() in turn gives both buffers to it, so SSL_free() in the
  // destructor releases all three.
  TlsConn(ConnPtr inner, TlsContextPtr ctx, SSL* ssl)
      : inner_(std::move(inner)), ctx_(std::move(ctx)), ssl_(ssl) {
    rbio_ = BIO_new(BIO_s_mem());
    wbio_ = BIO_new(BIO_s_mem());
    // An empty input buffer means "need more bytes", not end of stream.
    BIO_set_mem_eof_return(rbio_, -1);
    BIO_set_mem_eof_return(wbio_, -1);
    SSL_set_bio(ssl_, rbio_, wbio_);
  }
  ~TlsConn() override { SSL_free(ssl_); }
  TlsConn(const TlsConn&) = delete;
  TlsConn& operator=(const TlsConn&) = delete;

  // Repeats the OpenSSL step until it is done: send what it produced, then read what it still
  // needs. The deadline covers the whole exchange.
  Status handshake(bool server, Deadline deadline) {
    inner_->setDeadline(deadline);
    for (;;) {
      int r = 0;
      int err = 0;
      Bytes out;
      std::string failure;
      {
        std::lock_guard lock(sslMu_);
        // SSL_get_error() also looks at this thread's error queue, where an old entry from another
        // call would distort the result.
        ERR_clear_error();
        r = server ? SSL_accept(ssl_) : SSL_connect(ssl_);
        err = SSL_get_error(ssl_, r);
        // Drained on failure too, so that the alert telling the peer the reason still goes out.
        out = drainOutputLocked();
        if (r != 1 && err != SSL_ERROR_WANT_READ) failure = handshakeFailureLocked();
      }
      // Sent before any wait for input: otherwise each side could be waiting for the other. The
      // last handshake bytes also leave here, before the loop ends.
      if (!out.empty()) {
        if (auto st = inner_->writeAll(out); !st) return st;
      }
      if (r == 1) break;
      if (!failure.empty()) return fail(failure);
      if (auto st = feedInput(); !st) return st;
    }
    // The handshake's deadline must not cut off later reads and writes.
    inner_->setDeadline(std::nullopt);
    return {};
  }

  Result<size_t> readSome(std::span<uint8_t> buf) override {
    if (buf.empty()) return size_t{0};
    // Held for the whole call, since feedInput() uses a single network buffer.
    std::lock_guard reading(recvMu_);
    for (;;) {
      int n = 0;
      int err = 0;
      {
        std::lock_guard lock(sslMu_);
        ERR_clear_error();
        // SSL_read() takes an int, so larger buffers are capped at 1 GiB; the caller just gets a
        // shorter read.
        n = SSL_read(ssl_, buf.data(), static_cast<int>(std::min<size_t>(buf.size(), 1 << 30)));
        err = SSL_get_error(ssl_, n);
        if (n <= 0 && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_ZERO_RETURN)
          return fail(tlsErrorText("tls read"));
      }
      flushPendingOutput();
      if (n > 0) return static_cast<size_t>(n);
      // The peer sent its closing alert, the orderly end of a TLS stream.
      if (err == SSL_ERROR_ZERO_RETURN) return fail(kEndOfStream);
      // Waits for the network without sslMu_, so a writer can go on while a reader has nothing to
      // read.
      if (auto st = feedInput(); !st) return st.takeError();
    }
  }

  Status writeAll(ByteView data) override {
    // Held from encryption to the network write. The peer expects records in the order they were
    // encrypted, so two writers must not overtake each other. Where both locks are taken, sendMu_
    // comes before sslMu_.
    std::lock_guard sending(sendMu_);
    size_t done = 0;
    while (done < data.size()) {
      Bytes out;
      {
        std::lock_guard lock(sslMu_);
        ERR_clear_error();
        // Bounds the encrypted copy and the time sslMu_ is held: 150,000 bytes go as 65,536,
        // 65,536 and 18,928.
        size_t part = std::min<size_t>(data.size() - done, 64 * 1024);
        int n = SSL_write(ssl_, data.data() + done, static_cast<int>(part));
        if (n <= 0) return fail(tlsErrorText("tls write"));
        done += static_cast<size_t>(n);
        out = drainOutputLocked();
      }
      if (auto st = inner_->writeAll(out); !st) return st;
    }
    return {};
  }

  void setReadDeadline(Deadline when) override { inner_->setReadDeadline(when); }
  void setWriteDeadline(Deadline when) override { inner_->setWriteDeadline(when); }
  void close() override { inner_->close(); }
  bool isClosed() const override { return inner_->isClosed(); }
  std::string remoteAddress() const override { return inner_->remoteAddress(); }

 private:
  // The caller holds sslMu_. Empties the whole output buffer, so nothing stays behind for a later
  // call to send.
  Bytes drainOutputLocked() {
    Bytes out(static_cast<size_t>(BIO_ctrl_pending(wbio_)));
    if (!out.empty()) {
      int n = BIO_read(wbio_, out.data(), static_cast<int>(out.size()));
      out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    return out;
  }

  // Names the certificate problem when there is one, as the error queue alone would give a less
  // exact reason.
  std::string handshakeFailureLocked() {
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK)
      return std::string("tls handshake: certificate verify failed: ") +
             X509_verify_cert_error_string(verify);
    return tlsErrorText("tls handshake");
  }

  // Reading may produce bytes to send (alerts, key updates). A writer busy on the network will
  // send them with its next record, so only try.
  void flushPendingOutput() {
    std::unique_lock sending(sendMu_, std::try_to_lock);
    if (!sending.owns_lock()) return;
    Bytes out;
    {
      std::lock_guard lock(sslMu_);
      out = drainOutputLocked();
    }
    // A failed send is left out of the result, because the read that led here may already have its
    // bytes.
    if (!out.empty()) (void)inner_->writeAll(out);
  }

  // Called by one reader at a time (the handshake, then under recvMu_), so one buffer serves.
  Status feedInput() {
    // May wait for long, so sslMu_ is taken only afterwards, for the copy into the input buffer.
    auto got = inner_->readSome(std::span<uint8_t>(net_.get(), kNetChunk));
    if (!got) return got.takeError();
    std::lock_guard lock(sslMu_);
    BIO_write(rbio_, net_.get(), static_cast<int>(*got));
    return {};
  }

  ConnPtr inner_;
  TlsContextPtr ctx_;
  SSL* ssl_;
  // Plain pointers into what ssl_ owns; they are not freed separately.
  BIO* rbio_ = nullptr;
  BIO* wbio_ = nullptr;
  std::mutex sslMu_;   // the SSL object and both buffers
  std::mutex sendMu_;  // network writes leave in the order TLS produced them
  std::mutex recvMu_;  // one reader at a time
  // Left uninitialised, as only bytes that were received into it are read.
  std::unique_ptr<uint8_t[]> net_ = std::make_unique_for_overwrite<uint8_t[]>(kNetChunk);
};

TlsContextPtr wrapContext(SSL_CTX* ctx) {
  return std::make_shared<TlsContext>(ctx);
}

}  // namespace

// Reports the oldest queued error and clears the rest. The queue belongs to the thread, so this
// must run on the thread whose call failed. With an empty queue the text is, for example, "tls
// read: failed".
std::string tlsErrorText(const char* what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what) + ": failed";
  std::array<char, 256> buf{};
  ERR_error_string_n(code, buf.data(), buf.size());
  return std::string(what) + ": " + buf.data();
}

Result<TlsContextPtr> tlsClientContext(const std::string& caFile, const std::string& systemRoots) {
  SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
  if (raw == nullptr) return fail(tlsErrorText("tls context"));
  // Wrapped at once, so the early returns below free it.
  auto ctx = wrapContext(raw);
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  // Without a callback, OpenSSL's own verdict stands and a certificate that does not verify fails
  // the handshake.
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  // The system's roots and the extra file together, never one instead of the other.
  const int system = systemRoots.empty()
                         ? SSL_CTX_set_default_verify_paths(raw)
                         : SSL_CTX_load_verify_locations(raw, systemRoots.c_str(), nullptr);
  if (system != 1) return fail(tlsErrorText("tls trusted roots"));
  if (!caFile.empty() && SSL_CTX_load_verify_locations(raw, caFile.c_str(), nullptr) != 1)
    return fail(tlsErrorText(("tls trusted roots " + caFile).c_str()));
  return ctx;
}

// Fails here, and not at the first client, when a file cannot be loaded or the key does not belong
// to the certificate.
Result<TlsContextPtr> tlsServerContext(const std::string& certFile, const std::string& keyFile) {
  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  if (raw == nullptr) return fail(tlsErrorText("tls context"));
  auto ctx = wrapContext(raw);
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  // No session tickets: the server would otherwise owe bytes it has no reason to write.
  SSL_CTX_set_num_tickets(raw, 0);
  if (SSL_CTX_use_certificate_chain_file(raw, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(raw, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(raw) != 1)
    return fail(tlsErrorText("tls certificate"));
  return ctx;
}

// Sets the expected name before the handshake, which is when the certificate is checked against
// it.
Result<ConnPtr> tlsConnect(ConnPtr tcp, const TlsContextPtr& ctx, const std::string& serverName,
                           Deadline deadline) {
  SSL* ssl = SSL_new(ctx->get());
  if (ssl == nullptr) return fail(tlsErrorText("tls"));
  auto conn = std::make_shared<TlsConn>(tcp, ctx, ssl);
  if (isIPAddress(serverName)) {
    // An address is matched against the certificate's IP entries and not sent as a server name,
    // since that extension carries host names only.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), serverName.c_str());
  } else {
    // The macro form casts in C style.
    SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
             const_cast<char*>(serverName.c_str()));
    // The call above only tells the server which name is wanted; this one makes the certificate
    // have to match it.
    SSL_set1_host(ssl, serverName.c_str());
  }
  if (auto st = conn->handshake(false, deadline); !st) {
    // The caller still holds tcp, so dropping conn alone would not close it.
    tcp->close();
    return st.takeError();
  }
  return ConnPtr(conn);
}

Result<ConnPtr> tlsAccept(ConnPtr tcp, const TlsContextPtr& ctx, Deadline deadline) {
  SSL* ssl = SSL_new(ctx->get());
  if (ssl == nullptr) return fail(tlsErrorText("tls"));
  auto conn = std::make_shared<TlsConn>(tcp, ctx, ssl);
  if (auto st = conn->handshake(true, deadline); !st) {
    tcp->close();
    return st.takeError();
  }
  return ConnPtr(conn);
}

Result<ConnPtr> dialTls(const std::string& host, int port, const std::string& serverName,
                        const TlsContextPtr& ctx, std::chrono::milliseconds timeout) {
  // Taken before dialling, so both steps share the timeout: of 10 s, a dial of 4 s leaves 6 s for
  // the handshake.
  auto deadline = SteadyClock::now() + timeout;
  auto tcp = dialTcp(host, port, timeout);
  if (!tcp) return tcp.takeError();
  (*tcp)->setKeepAlive(std::chrono::seconds(30));
  return tlsConnect(*tcp, ctx, serverName.empty() ? host : serverName, deadline);
}

}  // namespace pelicove::platform
