// WinHTTP, one session per client kept for its later requests (WinHTTP pools the connections of a
// session). The server is verified by WinHTTP against the system's trusted roots; extra roots
// cannot be handed to WinHTTP, and verifying them only after WinHTTP has sent the request's
// headers would hand a bearer token to an unverified server, so an extra root is trusted only
// when it is in the user's Root store too, and a server it alone vouches for is refused.
#include "platform/https_client.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/windows/pem_certificates.h"
#include "platform/windows/wide.h"

namespace pelicove::platform {

// The extra roots file is read and checked as on the other systems, so a wrong setting shows
// the same error; until a read succeeds every request reads it again.
struct HttpsClient::Roots {
  Roots(std::string extra, std::string system)
      : extraFile(std::move(extra)), systemFile(std::move(system)) {}
  const std::string extraFile;   // empty for none
  const std::string systemFile;  // empty for the platform's own
  std::mutex mu;
  bool loaded = false;
};

struct HttpsClient::Handles {
  Handles() = default;
  ~Handles() {
    if (session != nullptr) WinHttpCloseHandle(session);
  }
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;

  std::mutex mu;
  HINTERNET session = nullptr;  // made by the first request, thread-safe from then on
};

namespace {

struct InternetHandle {
  HINTERNET h = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  ~InternetHandle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
};

Status loadRoots(HttpsClient::Roots& roots) {
  std::lock_guard lock(roots.mu);
  if (roots.loaded) return {};
  if (!roots.systemFile.empty()) {
    return fail("system trusted roots " + roots.systemFile +
                ": a stand-in for the system's roots is not available on Windows");
  }
  if (!roots.extraFile.empty()) {
    auto certs = win::readPemCertificates(roots.extraFile, "extra trusted roots");
    if (!certs) return certs.takeError();
  }
  roots.loaded = true;
  return {};
}

Result<HINTERNET> sessionOf(HttpsClient::Handles& handles) {
  std::lock_guard lock(handles.mu);
  if (handles.session != nullptr) return handles.session;
  // The user's proxy settings, as a browser has them; systems before 8.1 lack the automatic
  // kind and take the machine's WinHTTP setting.
  HINTERNET s = WinHttpOpen(L"Pelicove", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (s == nullptr) {
    s = WinHttpOpen(L"Pelicove", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (s == nullptr) return fail("cannot start WinHTTP: " + win::windowsErrorText(GetLastError()));
  // TLS 1.2 or newer only; systems without 1.3 refuse its flag and get 1.2 alone.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      const DWORD err = GetLastError();
      WinHttpCloseHandle(s);
      return fail("cannot require TLS 1.2: " + win::windowsErrorText(err));
    }
  }
  handles.session = s;
  return s;
}

bool isLoopbackHost(const std::wstring& host) {
  return host == L"localhost" || host.starts_with(L"127.") || host == L"[::1]" || host == L"::1";
}

// WinHTTP's own codes have no text in the system's table.
std::string winhttpErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "host not found";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "connection reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "invalid server response";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return "certificate not trusted";
    // What Wine reports for a certificate it refuses, too.
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "TLS handshake failed";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL:
      return "invalid URL";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "cancelled";
    default:
      if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST)
        return "WinHTTP error " + std::to_string(code);
      return win::windowsErrorText(code);
  }
}

// What the TLS layer found wrong with the server, as WinHTTP reports it before failing.
struct SecureFailure {
  DWORD flags = 0;
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || info == nullptr ||
      length < sizeof(DWORD))
    return;
  reinterpret_cast<SecureFailure*>(context)->flags = *static_cast<const DWORD*>(info);
}

std::string secureFailureDetail(DWORD flags) {
  std::string detail;
  auto add = [&detail](const char* part) {
    if (!detail.empty()) detail += ", ";
    detail += part;
  };
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) add("unknown certificate authority");
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) add("host name mismatch");
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) add("expired or not yet valid");
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) add("revoked");
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE) add("not for server use");
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) add("invalid certificate");
  return detail;
}

DWORD clampMs(std::chrono::milliseconds ms) {
  const auto count = std::max<std::chrono::milliseconds::rep>(ms.count(), 1);
  return static_cast<DWORD>(
      std::min<std::chrono::milliseconds::rep>(count, std::numeric_limits<int>::max()));
}

int64_t unixSecondsOf(const SYSTEMTIME& utc) {
  FILETIME ft{};
  if (!SystemTimeToFileTime(&utc, &ft)) return 0;
  const uint64_t ticks = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  constexpr uint64_t kTicksPerSecond = 10'000'000;
  constexpr uint64_t kUnixEpochTicks = 116'444'736'000'000'000;
  if (ticks <= kUnixEpochTicks) return 0;
  return static_cast<int64_t>((ticks - kUnixEpochTicks) / kTicksPerSecond);
}

}  // namespace

HttpsClient::HttpsClient(std::chrono::milliseconds timeout, std::string caFile,
                         std::string systemRoots)
    : timeout_(timeout),
      roots_(std::make_shared<Roots>(std::move(caFile), std::move(systemRoots))),
      handles_(std::make_shared<Handles>()) {}

Result<HttpReply> HttpsClient::send(const HttpRequest& request) const {
  const std::string where = request.method + " " + request.url + ": ";
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  if (auto st = loadRoots(*roots_); !st) return fail(where + st.error());

  const std::wstring url = win::wideOf(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwUserNameLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
    return fail(where + "invalid URL");
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return fail(where + "only https is supported");
  if (parts.dwUserNameLength > 0)
    return fail(where + "user information in the URL is not supported");
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // A fragment is the client's own and never sent.
  if (auto hash = target.find(L'#'); hash != std::wstring::npos) target.resize(hash);
  if (target.empty()) target = L"/";
  if (request.body && request.body->size() > std::numeric_limits<DWORD>::max())
    return fail(where + "request body too large");

  auto session = sessionOf(*handles_);
  if (!session) return fail(where + session.error());
  InternetHandle connect(WinHttpConnect(*session, host.c_str(), parts.nPort, 0));
  if (connect.h == nullptr) return fail(where + winhttpErrorText(GetLastError()));
  const std::wstring method = win::wideOf(request.method);
  InternetHandle req(WinHttpOpenRequest(connect.h, method.c_str(), target.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        WINHTTP_FLAG_SECURE));
  if (req.h == nullptr) return fail(where + winhttpErrorText(GetLastError()));

  auto failed = [&where, deadline](DWORD code, const SecureFailure* secure = nullptr) {
    std::string text = winhttpErrorText(code);
    if (secure != nullptr && secure->flags != 0)
      text += " (" + secureFailureDetail(secure->flags) + ")";
    // Each step's limit is the time left, so a step that fails at the deadline ran out of time,
    // whatever WinHTTP calls it (Wine reports a stalled handshake as a failed one).
    constexpr auto kTimerSlack = std::chrono::milliseconds(20);
    if (code != ERROR_WINHTTP_TIMEOUT && std::chrono::steady_clock::now() + kTimerSlack >= deadline)
      text = "timed out (" + text + ")";
    return fail(where + text);
  };
  // Redirects are answers like any other; cookies are never kept.
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  if (!WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features))
    return failed(GetLastError());
  // Loopback is always reached directly, whatever proxy the user has.
  if (isLoopbackHost(host)) {
    WINHTTP_PROXY_INFO direct{};
    direct.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    if (!WinHttpSetOption(req.h, WINHTTP_OPTION_PROXY, &direct, sizeof direct))
      return failed(GetLastError());
  }
  SecureFailure secure;
  WinHttpSetStatusCallback(req.h, onStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);

  // Each blocking step may take what is left of the request's time, so the whole request ends
  // by its deadline however the server trickles.
  auto timeLeft = [deadline]() -> std::optional<DWORD> {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    return clampMs(left);
  };
  auto limitStep = [&]() -> Status {
    auto left = timeLeft();
    if (!left) return fail(where + "timed out");
    const int ms = static_cast<int>(*left);
    DWORD response = *left;
    if (!WinHttpSetTimeouts(req.h, ms, ms, ms, ms) ||
        !WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response,
                          sizeof response))
      return failed(GetLastError());
    return {};
  };

  std::wstring headers;
  for (const auto& h : request.headers) headers += win::wideOf(h.name + ": " + h.value + "\r\n");
  if (auto st = limitStep(); !st) return st.takeError();
  LPVOID body = request.body ? const_cast<char*>(request.body->data()) : WINHTTP_NO_REQUEST_DATA;
  const DWORD bodySize = request.body ? static_cast<DWORD>(request.body->size()) : 0;
  if (!WinHttpSendRequest(req.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1), body, bodySize, bodySize,
                          reinterpret_cast<DWORD_PTR>(&secure))) {
    return failed(GetLastError(), &secure);
  }
  if (auto st = limitStep(); !st) return st.takeError();
  if (!WinHttpReceiveResponse(req.h, nullptr)) return failed(GetLastError(), &secure);

  HttpReply reply;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return failed(GetLastError());
  reply.status = static_cast<long>(status);
  SYSTEMTIME date{};
  size = sizeof date;
  if (WinHttpQueryHeaders(req.h, WINHTTP_QUERY_DATE | WINHTTP_QUERY_FLAG_SYSTEMTIME,
                          WINHTTP_HEADER_NAME_BY_INDEX, &date, &size, WINHTTP_NO_HEADER_INDEX)) {
    reply.dateUnixSeconds = unixSecondsOf(date);
  }

  const bool success = status >= 200 && status <= 299;
  const size_t limit = success ? request.bodyLimit : request.errorBodyLimit;
  const bool failOver = success && !request.truncateBody;
  // Reads at most one byte past the limit: enough to tell an oversize body, and nothing beyond
  // it is taken from the server.
  constexpr size_t kChunk = 64 * 1024;
  const size_t readUpTo = limit == std::numeric_limits<size_t>::max() ? limit : limit + 1;
  for (;;) {
    const size_t want = std::min(kChunk, readUpTo - reply.body.size());
    if (want == 0) break;
    const size_t at = reply.body.size();
    reply.body.resize(at + want);
    if (auto st = limitStep(); !st) return st.takeError();
    DWORD got = 0;
    if (!WinHttpReadData(req.h, reply.body.data() + at, static_cast<DWORD>(want), &got))
      return failed(GetLastError());
    reply.body.resize(at + got);
    if (got == 0) break;
    if (reply.body.size() > limit) {
      if (failOver) {
        return fail(where + "reply body too large (over " + std::to_string(request.bodyLimit) +
                    " bytes)");
      }
      reply.body.resize(limit);
      break;
    }
  }
  return reply;
}

}  // namespace pelicove::platform
