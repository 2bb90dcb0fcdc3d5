// libcurl easy interface over OpenSSL, with a store of trusted roots of our own: the system's
// roots and any extra ones, loaded once per set of root files (again until a load succeeds).
#include "platform/https_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace pelicove::platform {

// Built at the first request that finds it loadable and handed to every TLS connection: libcurl
// would otherwise parse the whole system bundle again for each new connection, some 30 ms of CPU.
struct HttpsClient::Roots {
  Roots(std::string extra, std::string system)
      : extraFile(std::move(extra)), systemFile(std::move(system)) {}
  ~Roots() { X509_STORE_free(ready.load()); }
  Roots(const Roots&) = delete;
  Roots& operator=(const Roots&) = delete;

  const std::string extraFile;   // empty for none
  const std::string systemFile;  // empty for the platform's own
  std::mutex loading;            // one load at a time
  // Set once, by the first load that succeeds, and then never changed: a failed load leaves it
  // empty, so the next request tries again (a root file written after the first request).
  std::atomic<X509_STORE*> ready{nullptr};
};

namespace {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Status addExtraRoots(X509_STORE* store, const std::string& path) {
  auto read = readFile(path);
  if (!read) return fail("extra trusted roots " + path + ": cannot read the file");
  const std::string& pem = *read;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return fail("extra trusted roots: out of memory");
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    const int ok = X509_STORE_add_cert(store, cert);
    X509_free(cert);
    if (ok != 1) {
      ERR_clear_error();
      return fail("extra trusted roots " + path + ": cannot use a certificate of the file");
    }
    ++added;
  }
  // The loop ends on the end of the data, which OpenSSL reports as an error of its own.
  ERR_clear_error();
  if (added == 0) return fail("extra trusted roots " + path + ": no PEM certificate in the file");
  return {};
}

// A new store of the system's roots and the extra ones, or why it could not be made.
Result<X509_STORE*> loadRoots(const HttpsClient::Roots& roots) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  if (!store) return fail("trusted roots: out of memory");
  const bool system = roots.systemFile.empty()
                          ? X509_STORE_set_default_paths(store.get()) == 1
                          : X509_STORE_load_file(store.get(), roots.systemFile.c_str()) == 1;
  ERR_clear_error();
  if (!system) {
    return fail(roots.systemFile.empty()
                    ? std::string("system trusted roots: cannot load them")
                    : "system trusted roots " + roots.systemFile + ": cannot load the file");
  }
  if (!roots.extraFile.empty()) {
    if (auto st = addExtraRoots(store.get(), roots.extraFile); !st) return st.takeError();
  }
  // As libcurl sets its own stores: the store's issuers first, and any of them may end a chain.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store.release();
}

Result<X509_STORE*> rootsStore(HttpsClient::Roots& roots) {
  if (X509_STORE* store = roots.ready.load()) return store;
  std::lock_guard lock(roots.loading);
  if (X509_STORE* store = roots.ready.load()) return store;
  auto loaded = loadRoots(roots);
  if (!loaded) return loaded;
  roots.ready.store(*loaded);
  return *loaded;
}

// Clients of the same files share one store while any of them lives, so short-lived clients
// (one per poll or QR code) cost no second load beside the application's own. Until a load
// succeeds every request of any of them tries again.
std::shared_ptr<HttpsClient::Roots> sharedRoots(std::string extra, std::string system) {
  static std::mutex mu;
  static std::map<std::pair<std::string, std::string>, std::weak_ptr<HttpsClient::Roots>> live;
  std::lock_guard lock(mu);
  auto& slot = live[{extra, system}];
  if (auto kept = slot.lock()) return kept;
  auto roots = std::make_shared<HttpsClient::Roots>(std::move(extra), std::move(system));
  slot = roots;
  return roots;
}

// Connections are made close-on-exec, so no child process (a folder dialog, the firewall tools)
// inherits a connection to the service.
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

CURLcode useRoots(CURL*, void* sslCtx, void* data) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), static_cast<X509_STORE*>(data));
  return CURLE_OK;
}

}  // namespace

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct HttpsClient::Handles {
  // Enough for the few requests that overlap; more are made and dropped as needed.
  static constexpr size_t kKept = 4;
  std::mutex mu;
  std::vector<CurlHandle> idle;

  CurlHandle take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CurlHandle c = std::move(idle.back());
        idle.pop_back();
        return c;
      }
    }
    return CurlHandle(curl_easy_init());
  }

  void giveBack(CurlHandle c) {
    // Clears the options of the request, which point into its stack frame; the connections and
    // roots stay.
    curl_easy_reset(c.get());
    std::lock_guard lock(mu);
    if (idle.size() < kKept) idle.push_back(std::move(c));
  }
};

namespace {

struct Transfer {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  std::string body;
  bool tooLarge = false;
  bool cut = false;
};

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  bool success = status >= 200 && status <= 299;
  size_t limit = success ? t->request->bodyLimit : t->request->errorBodyLimit;
  if (t->body.size() + n <= limit) {
    t->body.append(data, n);
    return n;
  }
  if (success && !t->request->truncateBody) {
    t->tooLarge = true;
  } else {
    t->body.append(data, limit - t->body.size());
    t->cut = true;
  }
  return 0;  // stops the transfer: nothing beyond the limit is read
}

// Honours the usual proxy variables, but loopback is always reached directly.
std::string noProxyList() {
  const char* env = std::getenv("no_proxy");
  if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
  std::string list = env != nullptr ? env : "";
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.0/8,::1";
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A short plain reason in front of libcurl's own text for the failures people meet most.
const char* failureLead(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "host not found";
    case CURLE_COULDNT_CONNECT:
      return "cannot connect";
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "certificate not trusted";
    case CURLE_SSL_CONNECT_ERROR:
      return "TLS handshake failed";
    default:
      return nullptr;
  }
}

}  // namespace

HttpsClient::HttpsClient(std::chrono::milliseconds timeout, std::string caFile,
                         std::string systemRoots)
    : timeout_(timeout),
      roots_(sharedRoots(std::move(caFile), std::move(systemRoots))),
      handles_(std::make_shared<Handles>()) {
  initCurlOnce();
}

Result<HttpReply> HttpsClient::send(const HttpRequest& request) const {
  const std::string where = request.method + " " + request.url + ": ";
  auto store = rootsStore(*roots_);
  if (!store) return fail(where + store.error());

  CurlHandle curl = handles_->take();
  if (!curl) return fail(where + "cannot start an HTTPS request");
  CURL* c = curl.get();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto addHeader = [&headers](const std::string& line) {
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  for (const auto& h : request.headers) addHeader(h.name + ": " + h.value);
  // Without this libcurl may wait for a "100 Continue" before sending a large body.
  if (request.body) addHeader("Expect:");

  Transfer transfer;
  transfer.curl = c;
  transfer.request = &request;
  char errorText[CURL_ERROR_SIZE] = {};
  const std::string noProxy = noProxyList();

  CURLcode rc = CURLE_OK;
  auto set = [&rc, c](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, option, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_NOPROXY, noProxy.c_str());
  set(CURLOPT_ERRORBUFFER, errorText);
  set(CURLOPT_WRITEFUNCTION, onBody);
  set(CURLOPT_WRITEDATA, &transfer);
  // libcurl loads no roots of its own and keeps no store of its own: the connection gets ours.
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
  set(CURLOPT_SSL_CTX_FUNCTION, useRoots);
  set(CURLOPT_SSL_CTX_DATA, *store);
  set(CURLOPT_OPENSOCKETFUNCTION, openSocket);
  if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    set(CURLOPT_POST, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
  }
  if (headers) set(CURLOPT_HTTPHEADER, headers.get());
  if (rc != CURLE_OK) return fail(where + curl_easy_strerror(rc));

  rc = curl_easy_perform(c);
  if (transfer.tooLarge) {
    return fail(where + "reply body too large (over " + std::to_string(request.bodyLimit) +
                " bytes)");
  }
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.cut)) {
    std::string detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
    const char* lead = failureLead(rc);
    return fail(where + (lead != nullptr ? std::string(lead) + " (" + detail + ")" : detail));
  }
  HttpReply reply;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(transfer.body);
  struct curl_header* date = nullptr;
  if (curl_easy_header(c, "Date", 0, CURLH_HEADER, -1, &date) == CURLHE_OK && date != nullptr) {
    const time_t t = curl_getdate(date->value, nullptr);
    if (t > 0) reply.dateUnixSeconds = static_cast<int64_t>(t);
  }
  // Only a handle whose request went through is kept: a failed one may hold a broken connection.
  if (rc == CURLE_OK) handles_->giveBack(std::move(curl));
  return reply;
}

}  // namespace pelicove::platform
