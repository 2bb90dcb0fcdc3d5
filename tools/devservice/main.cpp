// pelicove-devservice: the local pairing service and relay node, and a small client for its
// admin routes.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json.h"
#include "common/https_client.h"
#include "devservice/devservice.h"
#include "platform/files.h"

namespace {

using namespace pelicove;

// Printed to stdout for help and to stderr for wrong arguments. The option names and defaults are
// repeated by hand here, so a change in runService or runCtl needs one here too.
constexpr const char* kUsage = R"(usage:
  pelicove-devservice [options]       run the pairing service and relay node until Ctrl-C
      --state DIR        certificates and CA (default $PELICOVE_DEVSERVICE_DIR or
                         ~/.pelicove-devservice)
      --listen ADDR      address of both listeners (default 127.0.0.1)
      --port N           HTTPS port (default 8443, 0 for any free port)
      --relay-port N     relay node port (default 8444, 0 for any free port)
      --url-host NAME    host name in the URLs the service hands out (default the --listen
                         address; "localhost" for clients that match certificates by name)
      --relay-name NAME  TLS name offered to receivers for the relay (default localhost)
      --pair-minutes N   how long a QR code can be paired (default 10)
      --resume-days N    how long a paired session lasts (default 7)
      --ready-file FILE  once listening, write the URLs and the CA path there as JSON
      --quiet            no line per request
  pelicove-devservice ctl --url URL --ca FILE COMMAND
      sessions                         list the sessions, newest first
      latest-uri [--wait S]            the pairing link of the newest unpaired session
      latest-qr FILE [--wait S]        save the QR image of the newest unpaired session
      next-reply PATH STATUS [BODY]    the next call whose path starts with PATH gets STATUS
      update-policy JSON               serve this update policy
      relay normal|silent|refuse [B]   how the relay node answers tunnels (refuse with byte B)
)";

// Exit code 2 marks a wrong command line; failures while running give 1.
int usage() {
  std::cerr << kUsage;
  return 2;
}

// A variable set to an empty string counts as unset.
std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0 ? v : fallback;
}

// Starts the service and blocks until SIGINT or SIGTERM arrives. Returns the process exit code.
int runService(const std::vector<std::string>& args) {
  devservice::DevServiceOptions o;
  // With HOME=/home/dev and no override this gives /home/dev/.pelicove-devservice; without HOME
  // the folder is placed under the current directory.
  o.stateDir = envOr("PELICOVE_DEVSERVICE_DIR", envOr("HOME", ".") + "/.pelicove-devservice");
  o.port = 8443;
  o.relayPort = 8444;
  std::string readyFile;
  bool quiet = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the following argument by moving i, so the loop does not read it as an option: for
    // "--port 9000" i goes from 0 to 1 here and to 2 at the loop's end. An option in last place
    // gets an empty string.
    auto value = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : ""; };
    if (a == "--state")
      o.stateDir = value();
    else if (a == "--listen")
      o.host = value();
    else if (a == "--port")
      o.port = std::atoi(value().c_str());
    else if (a == "--relay-port")
      o.relayPort = std::atoi(value().c_str());
    else if (a == "--url-host")
      o.urlHost = value();
    else if (a == "--relay-name")
      o.relayTLSName = value();
    else if (a == "--pair-minutes")
      o.settings.pairLifetime = std::chrono::minutes(std::atoi(value().c_str()));
    else if (a == "--resume-days")
      o.settings.resumeLifetime = std::chrono::hours(24 * std::atoi(value().c_str()));
    else if (a == "--ready-file")
      readyFile = value();
    else if (a == "--quiet")
      quiet = true;
    else
      return usage();
  }
  // The CA path printed below and put in the ready file is built from this, and must also work for
  // programs started in another directory.
  o.stateDir = std::filesystem::absolute(o.stateDir);
  // Static, so the callback can use it without a capture. It keeps lines from simultaneous
  // requests from mixing.
  static std::mutex printMu;
  if (!quiet) {
    o.onRequest = [](const std::string& line) {
      std::lock_guard lock(printMu);
      std::cout << "devservice: " << line << std::endl;
    };
  }

  // Blocked before start() because new threads inherit the signal mask. If one thread left these
  // signals open, Ctrl-C could end the process there by default action instead of reaching sigwait
  // below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto service = devservice::DevService::start(o);
  if (!service) {
    std::cerr << "pelicove-devservice: " << service.error() << std::endl;
    return 1;
  }
  auto& s = **service;
  {
    // The server is already answering at this point, so request lines may compete with this text.
    std::lock_guard lock(printMu);
    std::cout << "devservice: pairing service " << s.baseURL() << "\n"
              << "devservice: relay node " << s.host() << ":" << s.relayPort() << " (TLS name "
              << o.relayTLSName << ")\n"
              << "devservice: CA file " << s.caFile() << "\n"
              << "devservice: for the receiver: PELICOVE_SERVICE_URL=" << s.baseURL()
              << " PELICOVE_CA_FILE=" << s.caFile() << std::endl;
  }
  // Written only after start() succeeded, so a script that waits for the file finds both ports
  // bound, with the real numbers even where 0 was asked for.
  if (!readyFile.empty()) {
    json::OrderedJson ready;
    ready["serviceUrl"] = s.baseURL();
    ready["caFile"] = s.caFile();
    ready["relayHost"] = s.host();
    ready["relayPort"] = s.relayPort();
    if (auto st = platform::atomicWriteFile(readyFile, json::encodeIndented(ready) + "\n", 0644);
        !st) {
      std::cerr << "pelicove-devservice: ready file: " << st.error() << std::endl;
      return 1;
    }
  }
  int sig = 0;
  // Takes the signal as an ordinary return value, so the shutdown runs as normal code and not
  // inside a signal handler. A signal that came during startup is still pending and ends the wait
  // at once.
  sigwait(&stopSignals, &sig);
  s.stop();
  std::cout << "devservice: stopped" << std::endl;
  return 0;
}

// A transport error, a status other than 200 and a body that does not parse all come back as a
// failed Result.
Result<json::Json> adminGet(const std::string& url, const std::string& ca,
                            const std::string& path) {
  auto r = tools::httpsJson("GET", url + path, "", ca);
  if (!r) return r.takeError();
  if (r->status != 200) return fail("HTTP " + std::to_string(r->status) + ": " + r->body);
  return json::parse(r->body);
}

// Prints its own errors and returns the exit code, so callers can return the result directly.
int adminPost(const std::string& url, const std::string& ca, const std::string& path,
              const std::string& body) {
  auto r = tools::httpsJson("POST", url + path, body, ca);
  if (!r) {
    std::cerr << r.error() << std::endl;
    return 1;
  }
  // Integer division keeps the first digit: 204 gives 2 and passes, 404 gives 4 and is reported.
  if (r->status / 100 != 2) {
    std::cerr << "HTTP " << r->status << ": " << r->body << std::endl;
    return 1;
  }
  return 0;
}

// The newest session not yet paired, waiting up to `wait` seconds for one to appear.
Result<json::Json> newestUnpaired(const std::string& url, const std::string& ca, int wait) {
  // The steady clock keeps the limit right if the system time is changed meanwhile.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
  for (;;) {
    auto list = adminGet(url, ca, "/admin/sessions");
    // A failed request ends the wait immediately; only a list without an unpaired session is asked
    // for again.
    if (!list) return list;
    for (const auto& s : *list) {
      // The first match is the newest because the service lists sessions newest first. An entry
      // without a "paired" field counts as paired and is skipped.
      if (s.is_object() && !s.value("paired", true)) return s;
    }
    // Tested after the request, so a wait of 0 still makes one attempt.
    if (std::chrono::steady_clock::now() >= until) return fail("no unpaired session");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// Options may stand before or after the command; whatever is not an option collects in rest, with
// the command first. "latest-uri --wait 5" leaves one entry in rest and sets wait to 5.
int runCtl(const std::vector<std::string>& args) {
  std::string url;
  std::string ca;
  int wait = 0;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    auto value = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : ""; };
    if (args[i] == "--url")
      url = value();
    else if (args[i] == "--ca")
      ca = value();
    else if (args[i] == "--wait")
      wait = std::atoi(value().c_str());
    else
      rest.push_back(args[i]);
  }
  // The CA file is not required here, only the URL and a command.
  if (url.empty() || rest.empty()) return usage();
  const std::string& cmd = rest[0];
  if (cmd == "sessions") {
    auto list = adminGet(url, ca, "/admin/sessions");
    if (!list) {
      std::cerr << list.error() << std::endl;
      return 1;
    }
    // The replace handler substitutes invalid UTF-8, where the default one would throw.
    std::cout << list->dump(2, ' ', false, json::Json::error_handler_t::replace) << std::endl;
    return 0;
  }
  // latest-qr without a file name fails this test and the ones after it, and ends at the usage
  // text.
  if (cmd == "latest-uri" || (cmd == "latest-qr" && rest.size() == 2)) {
    auto s = newestUnpaired(url, ca, wait);
    if (!s) {
      std::cerr << s.error() << std::endl;
      return 1;
    }
    if (cmd == "latest-uri") {
      std::cout << s->value("pairingUri", "") << std::endl;
      return 0;
    }
    // The image address comes from the session entry, not from --url, and is fetched with the same
    // CA file.
    tools::HttpsRequest get;
    get.url = s->value("qrUrl", "");
    get.caFile = ca;
    auto png = tools::httpsRequest(get);
    if (!png || png->status != 200) {
      std::cerr << "QR download failed" << std::endl;
      return 1;
    }
    // Binary mode keeps the PNG bytes unchanged; the temporary stream closes the file at the end
    // of the statement.
    std::ofstream(rest[1], std::ios::binary) << png->body;
    return 0;
  }
  if (cmd == "next-reply" && rest.size() >= 3) {
    json::OrderedJson body;
    body["path"] = rest[1];
    body["status"] = std::atoi(rest[2].c_str());
    // Without a BODY argument the scripted reply has an empty body.
    body["body"] = rest.size() > 3 ? rest[3] : "";
    return adminPost(url, ca, "/admin/next-reply", json::encodeCompact(body));
  }
  if (cmd == "update-policy" && rest.size() == 2) {
    // Sent exactly as typed; it is not parsed on this side.
    return adminPost(url, ca, "/admin/update-policy", rest[1]);
  }
  if (cmd == "relay" && rest.size() >= 2) {
    json::OrderedJson body;
    body["mode"] = rest[1];
    // "relay refuse 7" sends mode "refuse" with refuseByte 7; without the number it is 0.
    body["refuseByte"] = rest.size() > 2 ? std::atoi(rest[2].c_str()) : 0;
    return adminPost(url, ca, "/admin/relay", json::encodeCompact(body));
  }
  // Reached by unknown commands and by known ones with the wrong number of arguments.
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    std::cout << kUsage;
    return 0;
  }
  // "ctl" counts only as the first argument and is removed before the rest is passed on. Anything
  // else is read as service options, where an unknown word leads to the usage text.
  if (!args.empty() && args[0] == "ctl") return runCtl({args.begin() + 1, args.end()});
  return runService(args);
}
