/*
 * Assembles the service: certificates, shared state, relay node and HTTPS server, in that order
 * because each needs the ones before it. Requests arrive on httplib's threads, are turned into an
 * ApiRequest, and are answered by ServiceState, which the relay node shares. Both ports are bound
 * before the base URL and relay address are put into the state, since a port of 0 is only resolved
 * by binding. stop() ends the HTTPS side first and then the relay.
 */
#include "devservice/devservice.h"

#include <httplib.h>

#include <chrono>
#include <ctime>

namespace pelicove::devservice {
namespace {

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string httpDate(std::chrono::system_clock::time_point tp) {
  const std::time_t t = std::chrono::system_clock::to_time_t(tp);
  std::tm utc{};
  // gmtime_r fills a local struct, where gmtime would share one between the request threads.
  gmtime_r(&t, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

std::string hostForURL(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

DevService::DevService(DevServiceOptions options) : options_(std::move(options)) {}

// Also runs when start() returns early with an error, so stop() has to cope with members that were
// never set.
DevService::~DevService() {
  stop();
}

Result<std::unique_ptr<DevService>> DevService::start(DevServiceOptions options) {
  std::unique_ptr<DevService> s(new DevService(std::move(options)));
  auto certs = ensureCertificates(s->options_.stateDir);
  if (!certs) return certs.takeError();
  s->certs_ = *certs;
  s->state_ = std::make_unique<ServiceState>(s->options_.settings);

  auto tls =
      platform::tlsServerContext(s->certs_.serverCert.string(), s->certs_.serverKey.string());
  if (!tls) return tls.takeError();
  s->relay_ = std::make_unique<RelayNode>(*s->state_, *tls, s->options_.relayTimeouts);
  if (auto st = s->relay_->start(s->options_.host, s->options_.relayPort); !st)
    return fail("relay node: " + st.error());

  s->server_ = std::make_unique<httplib::SSLServer>(s->certs_.serverCert.c_str(),
                                                    s->certs_.serverKey.c_str());
  if (!s->server_->is_valid()) return fail("https server: certificate not usable");
  httplib::SSLServer& server = *s->server_;
  // 4 MiB; httplib refuses larger bodies before the handler sees them.
  server.set_payload_max_length(4u << 20);
  // The handler outlives this function, so it captures the state pointer and a copy of the
  // callback rather than locals. state_ is declared before server_ and so is destroyed after it.
  ServiceState* state = s->state_.get();
  auto onRequest = s->options_.onRequest;
  auto handler = [state, onRequest](const httplib::Request& req, httplib::Response& res) {
    ApiRequest in;
    in.method = req.method;
    in.path = req.path;
    in.authorization = req.get_header_value("Authorization");
    in.body = req.body;
    ApiReply out = state->handle(in);
    res.status = out.status;
    // As any web server does: the receiver judges the pairing lifetime by it.
    res.set_header("Date", httpDate(state->now()));
    if (!out.body.empty() || !out.contentType.empty()) res.set_content(out.body, out.contentType);
    // Runs on the thread serving the request, so the callback must do its own locking.
    if (onRequest) onRequest(req.method + " " + req.path + " " + std::to_string(out.status));
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
  server.Patch(".*", handler);

  // The two bind calls report differently, a port number or a bool; both are reduced to a port, or
  // -1 on failure.
  int port =
      s->options_.port == 0
          ? server.bind_to_any_port(s->options_.host)
          : (server.bind_to_port(s->options_.host, s->options_.port) ? s->options_.port : -1);
  if (port <= 0) {
    return fail("https server: cannot listen on " + s->options_.host + ":" +
                std::to_string(s->options_.port));
  }
  s->port_ = port;
  const std::string& urlHost = s->options_.urlHost.empty() ? s->options_.host : s->options_.urlHost;
  s->baseURL_ = "https://" + hostForURL(urlHost) + ":" + std::to_string(port);
  state->setBaseURL(s->baseURL_);
  RelayCandidate relay;
  relay.NodeID = "devrelay-1";
  relay.Host = s->options_.host;
  relay.Port = s->relay_->port();
  relay.Region = "local";
  relay.TLSServerName = s->options_.relayTLSName;
  // The state must be complete before the server thread starts, or an early request could be
  // answered without a URL or relay.
  state->setRelays({relay});
  // Connections wait in the listen queue until the loop runs, so callers may start at once.
  s->serverThread_ = std::thread([&server] { server.listen_after_bind(); });
  return s;
}

void DevService::stop() {
  if (server_) {
    // stop() can race a loop that has not started yet; wait until it runs first.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The wait ends when the loop runs, when there is no thread to wait for, or after five
    // seconds.
    while (serverThread_.joinable() && !server_->is_running() &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    server_->stop();
  }
  // Joining before relay_ is stopped means the listening loop has ended by then.
  if (serverThread_.joinable()) serverThread_.join();
  if (relay_) relay_->stop();
}

}  // namespace pelicove::devservice
