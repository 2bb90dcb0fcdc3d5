// Schannel over the platform's TCP connections. Schannel is told to leave the server's
// certificate alone (manual validation), and the chain is verified here once the handshake is
// done and before any byte of the caller's is sent: against the system's roots plus the extra
// roots file, with the server name, by the system's chain engine and its SSL policy. The
// handshake and the records run over the connection's own reads and writes, so deadlines and
// close() work as on plain TCP. Windows programs are only ever TLS clients.
#include "platform/tls.h"

// winsock2.h before windows.h, and windows.h before the rest.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <wincrypt.h>
// SECURITY_FLAG_IGNORE_* of the SSL policy's checks are defined with WinHTTP's flags.
#include <winhttp.h>
#define SECURITY_WIN32
#include <security.h>
#include <sspi.h>
// SCH_CREDENTIALS and TLS_PARAMETERS are declared only with the blocklist types, which need
// subauth.h first.
#include <subauth.h>
#define SCHANNEL_USE_BLACKLISTS
#include <schannel.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/windows/pem_certificates.h"
#include "platform/windows/wide.h"

namespace pelicove::platform {

namespace {

thread_local SECURITY_STATUS lastStatus = SEC_E_OK;

// Keeps the status for tlsErrorText and gives the usual "<what>: <reason>".
std::string statusText(const char* what, SECURITY_STATUS status) {
  lastStatus = status;
  return tlsErrorText(what);
}

struct StoreCloser {
  void operator()(void* store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

struct CertFreer {
  void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
using Cert = std::unique_ptr<const CERT_CONTEXT, CertFreer>;

struct ChainFreer {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

Store memoryStore() {
  return Store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
}

// The IPv4 or IPv6 address a text names, empty when it is a host name.
std::vector<uint8_t> ipBytes(const std::string& name) {
  std::array<uint8_t, 16> buf{};
  if (inet_pton(AF_INET, name.c_str(), buf.data()) == 1) return {buf.begin(), buf.begin() + 4};
  if (inet_pton(AF_INET6, name.c_str(), buf.data()) == 1) return {buf.begin(), buf.end()};
  return {};
}

// The system's SSL policy matches DNS names only on some versions, so an address is looked up
// among the certificate's IP address entries here.
bool certificateNamesAddress(const CERT_CONTEXT* cert, const std::vector<uint8_t>& ip) {
  const CERT_INFO* info = cert->pCertInfo;
  const CERT_EXTENSION* ext =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (ext == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                           ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
    found = e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && e.IPAddress.cbData == ip.size() &&
            std::memcmp(e.IPAddress.pbData, ip.data(), ip.size()) == 0;
  }
  LocalFree(names);
  return found;
}

std::string chainErrorText(DWORD errors) {
  if (errors & CERT_TRUST_IS_NOT_TIME_VALID) return "certificate expired or not yet valid";
  if (errors & CERT_TRUST_IS_REVOKED) return "certificate revoked";
  if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return "certificate signature invalid";
  if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "certificate not for server use";
  if (errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
    return "unable to get local issuer certificate";
  return "certificate chain status " + std::to_string(errors);
}

// The roots a server's chain may end at: the system's (or a file standing in for them, in
// tests) and those of the extra roots file.
class ServerTrust {
 public:
  static Result<std::shared_ptr<const ServerTrust>> load(const std::string& extraFile,
                                                         const std::string& systemFile) {
    auto trust = std::make_shared<ServerTrust>();
    trust->anchors_ = memoryStore();
    if (!trust->anchors_) return fail("tls trusted roots: cannot make a certificate store");
    trust->systemRoots_ = systemFile.empty();
    for (const auto* file : {&systemFile, &extraFile}) {
      if (file->empty()) continue;
      auto certs = win::readPemCertificates(*file, "tls trusted roots");
      if (!certs) return certs.takeError();
      for (const auto& der : *certs) {
        if (!CertAddEncodedCertificateToStore(
                trust->anchors_.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()),
                CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
          return fail("tls trusted roots " + *file + ": cannot use a certificate of the file");
        }
      }
    }
    return std::shared_ptr<const ServerTrust>(std::move(trust));
  }

  // The leaf's store holds the intermediates the server sent.
  Status verify(const CERT_CONTEXT* leaf, const std::string& serverName) const {
    Store extra(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!extra) return fail("certificate verify failed: cannot make a certificate store");
    if (leaf->hCertStore != nullptr) CertAddStoreToCollection(extra.get(), leaf->hCertStore, 0, 0);
    CertAddStoreToCollection(extra.get(), anchors_.get(), 0, 0);

    LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
    PCCERT_CHAIN_CONTEXT raw = nullptr;
    if (!CertGetCertificateChain(nullptr, leaf, nullptr, extra.get(), &para, 0, nullptr, &raw))
      return fail("certificate verify failed: " + win::windowsErrorText(GetLastError()));
    Chain chain(raw);
    if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0)
      return fail("certificate verify failed: no chain");
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    const CERT_CONTEXT* top = simple->rgpElement[simple->cElement - 1]->pCertContext;
    Cert anchor(CertFindCertificateInStore(anchors_.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                           0, CERT_FIND_EXISTING, top, nullptr));
    const DWORD errors = chain->TrustStatus.dwErrorStatus;
    // A chain to one of our roots is trusted whether or not the system knows that root; one
    // the system trusts counts only when the system's roots are in use.
    const bool trusted =
        (anchor && (errors & ~CERT_TRUST_IS_UNTRUSTED_ROOT) == 0) || (systemRoots_ && errors == 0);
    if (!trusted) return fail("certificate verify failed: " + chainErrorText(errors));

    const std::vector<uint8_t> ip = ipBytes(serverName);
    const std::wstring name = win::wideOf(serverName);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    if (anchor) ssl.fdwChecks |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (ip.empty()) {
      ssl.pwszServerName = const_cast<wchar_t*>(name.c_str());
    } else {
      ssl.fdwChecks |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    }
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status))
      return fail("certificate verify failed: " + win::windowsErrorText(GetLastError()));
    if (status.dwError != 0) {
      if (static_cast<HRESULT>(status.dwError) == CERT_E_CN_NO_MATCH)
        return fail("certificate verify failed: hostname mismatch");
      return fail("certificate verify failed: " + win::windowsErrorText(status.dwError));
    }
    if (!ip.empty() && !certificateNamesAddress(leaf, ip))
      return fail("certificate verify failed: IP address mismatch");
    return {};
  }

 private:
  Store anchors_;
  bool systemRoots_ = true;
};

}  // namespace

class TlsContext {
 public:
  TlsContext(std::shared_ptr<const ServerTrust> trust, CredHandle cred)
      : trust_(std::move(trust)), cred_(cred) {}
  ~TlsContext() { FreeCredentialsHandle(&cred_); }
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  const ServerTrust& trust() const { return *trust_; }
  // Schannel takes the handle as non-const; it is safe to share between connections.
  CredHandle* credentials() const { return &cred_; }

 private:
  std::shared_ptr<const ServerTrust> trust_;
  mutable CredHandle cred_;
};

namespace {

// Bytes taken from the network per read: large enough that a bulk stream costs few calls.
constexpr size_t kNetChunk = 64 * 1024;
// Sealed bytes gathered before one network write.
constexpr size_t kWriteBatch = 256 * 1024;

constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_USE_SUPPLIED_CREDS;

struct OutputToken {
  SecBuffer buffers[2]{};
  SecBufferDesc desc{SECBUFFER_VERSION, 2, buffers};
  OutputToken() {
    buffers[0].BufferType = SECBUFFER_TOKEN;
    buffers[1].BufferType = SECBUFFER_ALERT;
  }
  ~OutputToken() {
    for (auto& b : buffers) {
      if (b.pvBuffer != nullptr) FreeContextBuffer(b.pvBuffer);
    }
  }
  OutputToken(const OutputToken&) = delete;
  OutputToken& operator=(const OutputToken&) = delete;
  Bytes token() const {
    const auto* p = static_cast<const uint8_t*>(buffers[0].pvBuffer);
    return p == nullptr ? Bytes{} : Bytes(p, p + buffers[0].cbBuffer);
  }
};

class TlsConn final : public Conn {
 public:
  TlsConn(ConnPtr inner, TlsContextPtr ctx, std::string serverName)
      : inner_(std::move(inner)), ctx_(std::move(ctx)), serverName_(std::move(serverName)) {}
  ~TlsConn() override {
    if (haveContext_) DeleteSecurityContext(&context_);
  }
  TlsConn(const TlsConn&) = delete;
  TlsConn& operator=(const TlsConn&) = delete;

  Status handshake(Deadline deadline) {
    inner_->setDeadline(deadline);
    // An address is no name to announce (SNI); it is checked against the certificate below.
    const bool address = !ipBytes(serverName_).empty();
    std::wstring target = win::wideOf(serverName_);
    SEC_WCHAR* targetName = address ? nullptr : target.data();
    Bytes input;
    bool first = true;
    int withoutCertificate = 0;
    for (;;) {
      SecBuffer in[2]{};
      in[0].BufferType = SECBUFFER_TOKEN;
      in[0].pvBuffer = input.data();
      in[0].cbBuffer = static_cast<unsigned long>(input.size());
      in[1].BufferType = SECBUFFER_EMPTY;
      SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
      OutputToken out;
      ULONG attributes = 0;
      SECURITY_STATUS status =
          InitializeSecurityContextW(ctx_->credentials(), first ? nullptr : &context_, targetName,
                                     kContextFlags, 0, 0, first ? nullptr : &inDesc, 0,
                                     first ? &context_ : nullptr, &out.desc, &attributes, nullptr);
      if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) haveContext_ = true;
      first = false;
      // No client certificate is offered: the next call goes on without one, once.
      if (status == SEC_I_INCOMPLETE_CREDENTIALS && ++withoutCertificate > 2)
        return fail("tls handshake: the server insists on a client certificate");
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        if (auto st = readInto(input); !st) return st;
        continue;
      }
      // Alerts go out too, so the server learns why the handshake ended.
      if (Bytes token = out.token(); !token.empty()) {
        if (auto st = inner_->writeAll(token); !st) return st;
      }
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED &&
          status != SEC_I_INCOMPLETE_CREDENTIALS) {
        return fail(statusText("tls handshake", status));
      }
      // What Schannel did not use (SECBUFFER_EXTRA) is the start of its next input.
      if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0 &&
          in[1].cbBuffer <= input.size()) {
        input.erase(input.begin(), input.end() - in[1].cbBuffer);
      } else if (status != SEC_I_INCOMPLETE_CREDENTIALS) {
        input.clear();
      }
      if (status == SEC_E_OK) break;
      if (status == SEC_I_INCOMPLETE_CREDENTIALS) continue;
      if (input.empty()) {
        if (auto st = readInto(input); !st) return st;
      }
    }
    // Records that came with the handshake's last message.
    encrypted_ = std::move(input);
    if (auto st = checkSession(); !st) return st;
    inner_->setDeadline(std::nullopt);
    return {};
  }

  Result<size_t> readSome(std::span<uint8_t> buf) override {
    if (buf.empty()) return size_t{0};
    std::lock_guard reading(recvMu_);
    for (;;) {
      if (plainAt_ < plain_.size()) {
        const size_t n = std::min(buf.size(), plain_.size() - plainAt_);
        std::memcpy(buf.data(), plain_.data() + plainAt_, n);
        plainAt_ += n;
        return n;
      }
      if (ended_) return fail(kEndOfStream);
      if (!encrypted_.empty()) {
        auto opened = decryptOne();
        if (!opened) return opened.takeError();
        if (*opened) continue;  // a record was opened (possibly empty), or the stream ended
      }
      if (auto st = readInto(encrypted_); !st) return st.takeError();
    }
  }

  Status writeAll(ByteView data) override {
    std::lock_guard sending(sendMu_);
    // Records are sealed into one buffer and sent together, so a bulk stream costs one network
    // write per batch rather than one per record of at most 16 KiB.
    Bytes batch;
    size_t done = 0;
    while (done < data.size()) {
      const size_t part = std::min<size_t>(data.size() - done, sizes_.cbMaximumMessage);
      const size_t at = batch.size();
      batch.resize(at + sizes_.cbHeader + part + sizes_.cbTrailer);
      uint8_t* record = batch.data() + at;
      std::memcpy(record + sizes_.cbHeader, data.data() + done, part);
      SecBuffer b[4]{};
      b[0] = {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record};
      b[1] = {static_cast<unsigned long>(part), SECBUFFER_DATA, record + sizes_.cbHeader};
      b[2] = {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record + sizes_.cbHeader + part};
      b[3].BufferType = SECBUFFER_EMPTY;
      SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
      SECURITY_STATUS status;
      {
        std::lock_guard lock(contextMu_);
        status = EncryptMessage(&context_, 0, &desc, 0);
      }
      if (status != SEC_E_OK) return fail(statusText("tls write", status));
      // Header and data keep their places; only the trailer may come out shorter.
      if (b[0].cbBuffer != sizes_.cbHeader || b[1].cbBuffer != part)
        return fail("tls write: unexpected record layout");
      batch.resize(at + sizes_.cbHeader + part + b[2].cbBuffer);
      done += part;
      if (batch.size() >= kWriteBatch || done == data.size()) {
        if (auto st = inner_->writeAll(batch); !st) return st;
        batch.clear();
      }
    }
    return {};
  }

  void setReadDeadline(Deadline when) override { inner_->setReadDeadline(when); }
  void setWriteDeadline(Deadline when) override { inner_->setWriteDeadline(when); }
  void close() override { inner_->close(); }
  bool isClosed() const override { return inner_->isClosed(); }
  std::string remoteAddress() const override { return inner_->remoteAddress(); }

 private:
  Status checkSession() {
    SecPkgContext_ConnectionInfo info{};
    SECURITY_STATUS status = QueryContextAttributesW(&context_, SECPKG_ATTR_CONNECTION_INFO, &info);
    if (status != SEC_E_OK) return fail(statusText("tls handshake", status));
    if ((info.dwProtocol & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)) == 0)
      return fail("tls handshake: protocol older than TLS 1.2");
    status = QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != SEC_E_OK) return fail(statusText("tls handshake", status));
    PCCERT_CONTEXT raw = nullptr;
    status = QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &raw);
    if (status != SEC_E_OK || raw == nullptr)
      return fail(statusText("tls handshake: no server certificate", status));
    Cert cert(raw);
    if (auto st = ctx_->trust().verify(cert.get(), serverName_); !st)
      return fail("tls handshake: " + st.error());
    return {};
  }

  // Opens the first record of encrypted_. False when it is not whole yet.
  Result<bool> decryptOne() {
    SecBuffer b[4]{};
    b[0] = {static_cast<unsigned long>(encrypted_.size()), SECBUFFER_DATA, encrypted_.data()};
    b[1].BufferType = SECBUFFER_EMPTY;
    b[2].BufferType = SECBUFFER_EMPTY;
    b[3].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
    SECURITY_STATUS status;
    {
      std::lock_guard lock(contextMu_);
      status = DecryptMessage(&context_, &desc, 0, nullptr);
    }
    if (status == SEC_E_INCOMPLETE_MESSAGE) return false;
    if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE)
      return fail(statusText("tls read", status));
    plain_.clear();
    plainAt_ = 0;
    Bytes extra;
    for (const auto& buffer : b) {
      const auto* p = static_cast<const uint8_t*>(buffer.pvBuffer);
      if (buffer.BufferType == SECBUFFER_DATA && p != nullptr) {
        plain_.assign(p, p + buffer.cbBuffer);
      } else if (buffer.BufferType == SECBUFFER_EXTRA && p != nullptr) {
        extra.assign(p, p + buffer.cbBuffer);
      }
    }
    encrypted_ = std::move(extra);
    // The peer's close_notify: the end of the stream, after what came before it.
    if (status == SEC_I_CONTEXT_EXPIRED) ended_ = true;
    if (status == SEC_I_RENEGOTIATE) {
      if (auto st = afterHandshakeMessage(); !st) return st.takeError();
    }
    return true;
  }

  // A handshake message after the handshake: TLS 1.3's tickets and key updates, which Schannel
  // takes in one call, or a TLS 1.2 renegotiation, which is refused.
  Status afterHandshakeMessage() {
    SecBuffer in[2]{};
    in[0] = {static_cast<unsigned long>(encrypted_.size()), SECBUFFER_TOKEN, encrypted_.data()};
    in[1].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    OutputToken out;
    ULONG attributes = 0;
    std::wstring target = win::wideOf(serverName_);
    SECURITY_STATUS status;
    {
      std::lock_guard lock(contextMu_);
      status = InitializeSecurityContextW(
          ctx_->credentials(), &context_, ipBytes(serverName_).empty() ? target.data() : nullptr,
          kContextFlags, 0, 0, &inDesc, 0, nullptr, &out.desc, &attributes, nullptr);
    }
    if (status != SEC_E_OK) return fail(statusText("tls renegotiation refused", status));
    if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer <= encrypted_.size()) {
      encrypted_.erase(encrypted_.begin(), encrypted_.end() - in[1].cbBuffer);
    } else {
      encrypted_.clear();
    }
    // A key update's answer; a writer busy on the network sends it after its record.
    if (Bytes token = out.token(); !token.empty()) {
      std::lock_guard sending(sendMu_);
      if (auto st = inner_->writeAll(token); !st) return st;
    }
    return {};
  }

  Status readInto(Bytes& into) {
    const size_t at = into.size();
    into.resize(at + kNetChunk);
    auto got = inner_->readSome(std::span<uint8_t>(into.data() + at, kNetChunk));
    if (!got) {
      into.resize(at);
      return got.takeError();
    }
    into.resize(at + *got);
    return {};
  }

  ConnPtr inner_;
  TlsContextPtr ctx_;
  std::string serverName_;
  CtxtHandle context_{};
  bool haveContext_ = false;
  SecPkgContext_StreamSizes sizes_{};
  // Schannel's context is not safe for an encryption and a decryption at once; the lock is held
  // for those calls only, never across the network.
  std::mutex contextMu_;
  std::mutex sendMu_;  // records leave in the order they were sealed
  std::mutex recvMu_;  // one reader at a time; the buffers below are the reader's
  Bytes encrypted_;    // received, not yet opened
  Bytes plain_;        // opened, not yet handed out from plainAt_
  size_t plainAt_ = 0;
  bool ended_ = false;
};

Result<CredHandle> acquireCredentials() {
  CredHandle cred{};
  TimeStamp expiry{};
  const DWORD flags =
      SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  // TLS 1.3 where the system has it (SCH_CREDENTIALS, Windows 10 1809 and later); before that
  // the older form with TLS 1.2 alone.
  TLS_PARAMETERS tls{};
  tls.grbitDisabledProtocols =
      SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.dwFlags = flags;
  modern.cTlsParameters = 1;
  modern.pTlsParameters = &tls;
  SECURITY_STATUS status =
      AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                nullptr, &modern, nullptr, nullptr, &cred, &expiry);
  if (status == SEC_E_OK) return cred;
  SCHANNEL_CRED older{};
  older.dwVersion = SCHANNEL_CRED_VERSION;
  older.dwFlags = flags;
  older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  status =
      AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                nullptr, &older, nullptr, nullptr, &cred, &expiry);
  if (status != SEC_E_OK) return fail(statusText("tls context", status));
  return cred;
}

}  // namespace

std::string tlsErrorText(const char* what) {
  const SECURITY_STATUS status = lastStatus;
  lastStatus = SEC_E_OK;
  if (status == SEC_E_OK) return std::string(what) + ": failed";
  std::string text = win::windowsErrorText(static_cast<DWORD>(status));
  if (text.empty()) text = "security status " + std::to_string(static_cast<unsigned long>(status));
  return std::string(what) + ": " + text;
}

Result<TlsContextPtr> tlsClientContext(const std::string& caFile, const std::string& systemRoots) {
  auto trust = ServerTrust::load(caFile, systemRoots);
  if (!trust) return trust.takeError();
  auto cred = acquireCredentials();
  if (!cred) return cred.takeError();
  return std::make_shared<TlsContext>(std::move(*trust), *cred);
}

Result<TlsContextPtr> tlsServerContext(const std::string&, const std::string&) {
  return fail("tls: server side is not available on Windows");
}

Result<ConnPtr> tlsConnect(ConnPtr tcp, const TlsContextPtr& ctx, const std::string& serverName,
                           Deadline deadline) {
  auto conn = std::make_shared<TlsConn>(tcp, ctx, serverName);
  if (auto st = conn->handshake(deadline); !st) {
    tcp->close();
    return st.takeError();
  }
  return ConnPtr(conn);
}

Result<ConnPtr> tlsAccept(ConnPtr tcp, const TlsContextPtr&, Deadline) {
  tcp->close();
  return fail("tls: server side is not available on Windows");
}

Result<ConnPtr> dialTls(const std::string& host, int port, const std::string& serverName,
                        const TlsContextPtr& ctx, std::chrono::milliseconds timeout) {
  auto deadline = SteadyClock::now() + timeout;
  auto tcp = dialTcp(host, port, timeout);
  if (!tcp) return tcp.takeError();
  (*tcp)->setKeepAlive(std::chrono::seconds(30));
  return tlsConnect(*tcp, ctx, serverName.empty() ? host : serverName, deadline);
}

}  // namespace pelicove::platform
