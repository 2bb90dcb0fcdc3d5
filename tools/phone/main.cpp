// pelicove-phone: the sender side of Pelicove on the command line, for development and demos.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <vector>

#include "base/codec.h"
#include "base/strformat.h"
#include "phone/phone.h"
#include "phone/samples.h"
#include "platform/random.h"
#include "wire/messages.h"

namespace {

using namespace pelicove;
using namespace pelicove::phone;

constexpr const char* kUsage = R"(usage: pelicove-phone [options] COMMAND [arguments]
options:
  --state DIR          the phone's memory (default $PELICOVE_PHONE_DIR or ~/.pelicove-phone)
  --ca FILE            trusted CA of the pairing service and relays (default $PELICOVE_CA_FILE,
                       then the one used when pairing)
  --direct HOST:PORT   reach the receiver here instead of at the session's addresses (repeatable)
  --route direct|relay manual streams only directly or only through the relay
                       (default: direct addresses first, then the relay)
commands:
  pair LINK|QR.png             pair through the service from a pairing link or its QR image
  send [--chunk-size N] [--stop-after BYTES] FILE...
                               send files; a later send of the same files resumes
  cancel TRANSFER_ID           cancel a transfer
  register                     register for Auto Backup over a paired direct stream
  backup [--via trusted|plv5|relay] [--baseline] [--chunk-size N] FOLDER
                               send what the receiver lacks of FOLDER as Auto Backup
  pause [--via trusted|plv5|relay] TRANSFER_ID
                               ask the receiver to pause an Auto Backup transfer
  raw [--via manual|trusted|plv5|relay] [--hex] KIND BODY
                               send one record after the handshake and print the replies
  probe                        send a handshake for an unknown session to --direct and report
                               what the receiver does
  samples DIR [--photos N] [--big-mib M]
                               make sample photos (with a name collision) and a large file
  status                       show what the phone remembers (no secrets)
)";

// Returns the exit code for wrong usage, so callers can write "return usage()".
int usage() {
  std::cerr << kUsage;
  return 2;
}

// A variable set to the empty string counts as unset and gives the fallback.
std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0 ? v : fallback;
}

double mib(int64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// std::endl flushes, so progress appears at once even when the output is piped.
void say(const std::string& line) {
  std::cout << line << std::endl;
}

// At most one line a second, and always at the end of a file.
std::function<void(const SendProgress&)> progressPrinter() {
  // std::function may copy the callable, and the shared pointer lets the copies use one timestamp.
  // Starting at -1 lets a report at 0 seconds through, since 0 - (-1) is not below 1.
  auto last = std::make_shared<double>(-1);
  return [last](const SendProgress& p) {
    bool done = p.fileOffset == p.fileSize;
    if (!done && p.seconds - *last < 1.0) return;
    *last = p.seconds;
    // The rate covers the total sent since the start, not this file alone; the test avoids
    // dividing by zero on the first report.
    double rate = p.seconds > 0 ? mib(p.sentTotal) / p.seconds : 0;
    say(strformat("  %s  %.1f/%.1f MiB  %.1f MiB/s", p.name.c_str(), mib(p.fileOffset),
                  mib(p.fileSize), rate));
  };
}

// Prints the outcome of each file and returns the process exit code: 3 when interrupted, otherwise
// 0 if everything succeeded and 1 if not. Interruption is tested first, so a script can tell a
// transfer worth resuming from a failed one.
int reportSend(const SendResult& r) {
  for (const auto& f : r.files) {
    // The order matters: the first condition that holds names the state. A refusal is reported as
    // such before ok is looked at, and a file that is not ok but has no error counts as
    // unfinished.
    std::string state = f.alreadyThere    ? "already on the PC"
                        : !f.accepted     ? "refused: " + f.error
                        : f.ok            ? "ok"
                        : f.error.empty() ? "not finished"
                                          : "failed: " + f.error;
    say(strformat("  %s -> %s  %s", f.path.c_str(), f.name.c_str(), state.c_str()));
  }
  double rate = r.seconds > 0 ? mib(r.bytesSent) / r.seconds : 0;
  say(strformat("transfer %s: %.1f MiB in %.2f s (%.1f MiB/s)", r.transferId.c_str(),
                mib(r.bytesSent), r.seconds, rate));
  double slowestReceipt = 0;
  for (const auto& f : r.files) slowestReceipt = std::max(slowestReceipt, f.receiptWaitSeconds);
  // Stays at zero when no file recorded a wait for its receipt, and then no line is printed.
  if (slowestReceipt > 0)
    say(strformat("slowest receipt: %.3f s after its file's last chunk", slowestReceipt));
  if (r.interrupted) {
    say("interrupted; send the same files again to resume");
    return 3;
  }
  return r.allOK() ? 0 : 1;
}

// Knows the Auto Backup routes only. "manual" gives nullopt too, so raw handles that word before
// calling this.
std::optional<AutoVia> parseVia(const std::string& v) {
  if (v == "trusted") return AutoVia::trusted;
  if (v == "plv5") return AutoVia::sessionPLV5;
  if (v == "relay") return AutoVia::relay;
  return std::nullopt;
}

// Prints to stderr and returns 1, so an error path is a single return statement.
int fails(const std::string& text) {
  std::cerr << "pelicove-phone: " << text << std::endl;
  return 1;
}

// Here the refusal is the good result: exit code 0 means acceptAck failed, and 1 means the
// receiver acknowledged or that the probe could not connect or send. Only the first --direct
// address is used. No phone state is opened, so it also works before pairing.
int probe(const PhoneOptions& o) {
  if (o.direct.empty()) return fails("probe needs --direct HOST:PORT");
  auto conn = platform::dialTcp(o.direct[0].first, o.direct[0].second, std::chrono::seconds(5));
  if (!conn) return fails(conn.error());
  PhoneStream stream(*conn);
  std::string session = "probe-" + platform::randomHexID(8);
  if (auto st = stream.sendRaw(stream.manualHandshake(session, "probe-token")); !st)
    return fails(st.error());
  // Any valid key will do: a receiver that refuses sends nothing to decrypt.
  Bytes anyKey(stream.key().publicKey.begin(), stream.key().publicKey.end());
  auto st = stream.acceptAck(session, anyKey, std::chrono::seconds(20));
  if (st) {
    say("the receiver acknowledged a handshake for an unknown session (unexpected)");
    return 1;
  }
  say("the receiver read the handshake for unknown session " + session +
      " and closed the stream without an answer (" + st.error() + ")");
  return 0;
}

// Options may stand before, between or after the two positional arguments, which are taken in
// order as kind and body. Exactly two must remain, otherwise the usage text is shown.
int raw(Phone& phone, const std::vector<std::string>& args) {
  std::string via = "manual";
  bool hex = false;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--via" && i + 1 < args.size())
      via = args[++i];
    else if (args[i] == "--hex")
      hex = true;
    else
      rest.push_back(args[i]);
  }
  if (rest.size() != 2) return usage();
  int kind = std::atoi(rest[0].c_str());
  // The kind travels as one byte, so the range check has to come before the cast in send.
  if (kind < 0 || kind > 255) return usage();
  Bytes body = toBytes(rest[1]);
  if (hex) {
    auto decoded = hexDecode(rest[1]);
    if (!decoded) return fails(decoded.error());
    body = *decoded;
  }
  // "manual" is tested first because parseVia does not know it. The last branch builds an error of
  // the same Result type, so a bad route is reported by the same check as a failed connection.
  auto stream = via == "manual"
                    ? phone.connectManual()
                    : (parseVia(via) ? phone.connectAuto(*parseVia(via))
                                     : Result<std::unique_ptr<PhoneStream>>(fail("bad --via")));
  if (!stream) return fails(stream.error());
  if (auto st = (*stream)->send(static_cast<uint8_t>(kind), body); !st) return fails(st.error());
  // Prints records until next() fails, for instance after three seconds without one. That is the
  // normal end of this command, hence the exit code 0.
  for (;;) {
    auto r = (*stream)->next(std::chrono::seconds(3));
    if (!r) {
      say("(" + r.error() + ")");
      return 0;
    }
    say(strformat("kind %d: %s", r->type, std::string(asText(r->payload)).c_str()));
  }
}

// Reads the global options, takes the next word as the command and hands it the rest. samples and
// probe run before Phone::open because they need no stored state; the commands after it share the
// one opened phone. An unknown command, or one whose arguments fit no branch, ends at the usage
// text.
int run(std::vector<std::string> args) {
  PhoneOptions o;
  // The inner call picks the home directory, or the current one if HOME is unset, so an explicit
  // PELICOVE_PHONE_DIR replaces the whole path.
  o.stateDir = envOr("PELICOVE_PHONE_DIR", envOr("HOME", ".") + "/.pelicove-phone");
  o.caFile = envOr("PELICOVE_CA_FILE", "");
  o.log = [](const std::string& line) { std::cerr << "phone: " << line << std::endl; };
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The first word without "--" is the command, so options after it belong to the command.
    // "--route relay send --chunk-size 4096 f" leaves --chunk-size to send.
    if (a.rfind("--", 0) != 0) break;
    // Global options here take a value without exception, so an option in last place is an error.
    if (i + 1 >= args.size()) return usage();
    const std::string& v = args[++i];
    if (a == "--state") {
      o.stateDir = v;
    } else if (a == "--ca") {
      o.caFile = v;
    } else if (a == "--direct") {
      // Splits at the last colon because an IPv6 host contains colons itself. "[::1]:9000" gives
      // "[::1]" and 9000, and the brackets are then removed to leave "::1".
      auto colon = v.rfind(':');
      if (colon == std::string::npos) return usage();
      std::string host = v.substr(0, colon);
      if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
      o.direct.emplace_back(host, std::atoi(v.c_str() + colon + 1));
    } else if (a == "--route") {
      if (v != "direct" && v != "relay") return usage();
      o.route = v == "direct" ? Route::direct : Route::relay;
    } else {
      return usage();
    }
  }
  if (i >= args.size()) return usage();
  std::string cmd = args[i];
  std::vector<std::string> rest(args.begin() + static_cast<ptrdiff_t>(i) + 1, args.end());

  if (cmd == "samples") {
    if (rest.empty()) return usage();
    int photos = 5;
    int big = 0;
    // Options are read as name and value pairs after the folder, hence the step of two.
    for (size_t k = 1; k + 1 < rest.size(); k += 2) {
      if (rest[k] == "--photos")
        photos = std::atoi(rest[k + 1].c_str());
      else if (rest[k] == "--big-mib")
        big = std::atoi(rest[k + 1].c_str());
    }
    auto made = makeSamples(rest[0], photos, big);
    if (!made) return fails(made.error());
    for (const auto& p : *made) say(p.string());
    return 0;
  }
  if (cmd == "probe") return probe(o);

  auto opened = Phone::open(o);
  if (!opened) return fails(opened.error());
  Phone& phone = **opened;

  if (cmd == "status") {
    const PhoneState& s = phone.state();
    say("device " + s.DeviceID + " (" + s.DeviceName + ")");
    // An empty ID in the state stands for "not paired", and below it an empty library ID for "not
    // registered".
    say(s.Session.ID.empty() ? "not paired"
                             : "paired session " + s.Session.ID + " at " + s.Session.Service +
                                   " with " + s.Session.ReceiverName);
    say(s.Auto.LibraryID.empty()
            ? "not registered for Auto Backup"
            : "Auto Backup library " + s.Auto.LibraryID + " folder " + s.Auto.FolderName);
    for (const auto& t : s.Transfers)
      say("unfinished transfer " + t.TransferID + " (" + std::to_string(t.Files.size()) +
          " files)");
    return 0;
  }
  if (cmd == "pair" && rest.size() == 1) {
    auto r = phone.pair(rest[0]);
    if (!r) return fails(r.error());
    return 0;
  }
  // The two commands share one option loop. --via and --baseline are recognised for backup only,
  // and a word that matches no option is taken as a path.
  if (cmd == "send" || cmd == "backup") {
    SendOptions so;
    so.onProgress = progressPrinter();
    BackupOptions bo;
    std::vector<std::filesystem::path> files;
    for (size_t k = 0; k < rest.size(); ++k) {
      const std::string& a = rest[k];
      bool hasValue = k + 1 < rest.size();
      if (a == "--chunk-size" && hasValue)
        so.chunkSize = std::strtoull(rest[++k].c_str(), nullptr, 10);
      else if (a == "--stop-after" && hasValue)
        so.stopAfterBytes = std::atoll(rest[++k].c_str());
      else if (a == "--via" && hasValue && cmd == "backup") {
        auto via = parseVia(rest[++k]);
        if (!via) return usage();
        bo.via = *via;
      } else if (a == "--baseline" && cmd == "backup")
        bo.uploadBaseline = true;
      else
        files.emplace_back(a);
    }
    if (cmd == "send") {
      if (files.empty()) return usage();
      auto r = phone.send(files, so);
      if (!r) return fails(r.error());
      return reportSend(*r);
    }
    if (files.size() != 1) return usage();
    // Copied after the loop, so the chunk size, stop limit and progress printer reach the backup
    // whatever the option order was.
    bo.send = so;
    auto r = phone.backup(files[0], bo);
    if (!r) return fails(r.error());
    say(strformat("%zu assets · the PC holds %zu already · baseline of %zu keys", r->assets,
                  r->plan.completed.size(), r->plan.baselineKeys));
    // With no transfer made there is no result to report, and having nothing to send counts as
    // success.
    if (!r->sent) {
      say("nothing to send");
      return 0;
    }
    return reportSend(r->transfer);
  }
  // The transfer ID is the last argument. The route is used by pause alone, and stays trusted
  // unless the arguments are exactly --via, a known route and the ID.
  if ((cmd == "cancel" || cmd == "pause") && !rest.empty()) {
    AutoVia via = AutoVia::trusted;
    if (rest.size() == 3 && rest[0] == "--via" && parseVia(rest[1])) via = *parseVia(rest[1]);
    auto r = cmd == "cancel" ? phone.cancel(rest.back()) : phone.pause(rest.back(), via);
    if (!r) return fails(r.error());
    say(r->OK ? cmd + " of " + r->TransferID + " accepted"
              : cmd + " of " + r->TransferID + " refused: " + r->Error);
    // The receiver's refusal gives exit code 1 as well, though it is printed to stdout as an
    // answer rather than to stderr.
    return r->OK ? 0 : 1;
  }
  if (cmd == "register") {
    auto r = phone.registerForBackup();
    if (!r) return fails(r.error());
    // Registration can fail in two ways: no usable answer came, or the receiver answered with a
    // refusal. Both end in exit code 1.
    if (!r->OK) return fails("registration refused: " + r->Error);
    say("registered for Auto Backup · library " + r->LibraryID + " · folder " + r->FolderName);
    return 0;
  }
  if (cmd == "raw") return raw(phone, rest);
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help is recognised only as the first argument and goes to stdout with exit code 0, whereas the
  // same text after a mistake goes to stderr.
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    std::cout << kUsage;
    return 0;
  }
  return run(std::move(args));
}
