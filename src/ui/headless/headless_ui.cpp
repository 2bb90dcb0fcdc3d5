/*
 * Runs the terminal front end as one loop on the calling thread, fed by board refreshes, a
 * detached input reader and a detached waiter for stop signals. Those sources only set flags or
 * queue lines in a shared block under its mutex and wake the loop, which does the printing and
 * runs the commands. The print helpers copy state under its owner's lock, write after releasing
 * it, and skip what they have already shown.
 */
#include "ui/headless/headless_ui.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/shutdown.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "folders/save_folders.h"
#include "folders/start_at_login.h"
#include "platform/stop_signals.h"
#include "sessions/session_create.h"
#include "ui/headless/progress_line.h"
#include "ui/headless/qr_terminal.h"
#include "ui/headless/update_notice.h"
#include "update/update_check.h"

namespace pelicove {
namespace {

// Often enough to follow a transfer, seldom enough that small files cost no wake-up each.
constexpr auto kShowEvery = std::chrono::milliseconds(50);

struct TerminalCommand {
  const char* name;
  const char* does;
};
constexpr TerminalCommand kCommands[] = {
    {"new", "show a fresh QR code"},
    {"help", "list the commands"},
    {"update", "show where to get the available update"},
    {"later", "hide a recommended update until the next check"},
    {"folder PATH", "save received files in PATH (alone: show the folder)"},
    {"autofolder PATH", "save Auto Backup files in PATH (alone: show the folder)"},
    {"autostart on|off", "start Pelicove at login or not (alone: show which)"},
    {"exit", "exit Pelicove and forget the paired phones' sessions"},
};

// A typed folder: "~" and "~/…" in the home folder, a relative path from the current folder.
std::string typedFolder(const std::string& typed, const std::filesystem::path& home) {
  std::filesystem::path path = pathFromUtf8(typed);
  if (typed == "~") {
    path = home;
  } else if (typed.starts_with("~/")) {
    // Cuts off the two characters "~/", so "~/Pics" with home /home/u gives /home/u/Pics. A name
    // such as "~x" matches neither test and counts as a relative path.
    path = home / pathFromUtf8(typed.substr(2));
  }
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  // The error_code overload reports failure without throwing; the path then goes on unresolved.
  return utf8Path(ec ? path : absolute);
}

}  // namespace

// Measures the widest name first, then pads each name to that width plus two. "autostart on|off"
// has 16 characters, so "new" is followed by 15 spaces and the descriptions line up.
std::string terminalCommandsHelp() {
  size_t width = 0;
  for (const auto& c : kCommands) width = std::max(width, std::string_view(c.name).size());
  std::string out;
  for (const auto& c : kCommands) {
    out += "  ";
    out += c.name;
    out.append(width + 2 - std::string_view(c.name).size(), ' ');
    out += c.does;
    out += '\n';
  }
  return out;
}

HeadlessUI::HeadlessUI(App& a, std::istream& in, std::ostream& out)
    : app_(a), in_(in), out_(out), shared_(std::make_shared<Shared>()) {}

HeadlessUI::~HeadlessUI() {
  // Unhooks the board under the same lock that run() takes to set the hook. The hook holds a weak
  // pointer to the shared block and no pointer to this object, so a late call cannot reach
  // destroyed members.
  MutexLock lock(app_.board.mu);
  app_.board.onRefresh = nullptr;
}

void HeadlessUI::requestStop() {
  MutexLock lock(shared_->mu);
  shared_->stop = true;
  shared_->cv.notifyAll();
}

void HeadlessUI::run() {
  std::weak_ptr<Shared> weak = shared_;
  {
    MutexLock lock(app_.board.mu);
    app_.board.onRefresh = [weak] {
      if (auto s = weak.lock()) {
        MutexLock guard(s->mu);
        // A refresh already pending covers this one: no wake-up per received file.
        if (s->dirty) return;
        s->dirty = true;
        s->cv.notifyAll();
      }
    };
  }

  // Both helpers outlive run() safely: they only touch the shared block.
  std::thread([s = shared_, &in = in_] {
    std::string line;
    // getline() can block for as long as nobody types, which is why this thread is detached and
    // not joined. At end of input the thread just finishes and leaves the stop flag alone.
    while (std::getline(in, line)) {
      MutexLock lock(s->mu);
      s->commands.emplace_back(trimSpace(line));
      s->cv.notifyAll();
    }
  }).detach();
  std::thread([s = shared_] {
    // A false result ends this thread without stopping the loop; the "exit" command and
    // requestStop() still work.
    if (!platform::waitForStopRequest()) return;
    MutexLock lock(s->mu);
    s->stop = true;
    s->cv.notifyAll();
  }).detach();

  {
    const ListenPorts ports = listenPorts(app_.listeners);
    out_ << "Pelicove " << PELICOVE_VERSION << " · data folder " << utf8Path(app_.dataDir) << '\n';
    if (ports.port != 0) out_ << "listening on port " << ports.port;
    if (ports.port6 != 0) out_ << " and IPv6 port " << ports.port6;
    if (ports.port != 0) out_ << '\n';
    out_ << "commands: new (fresh QR code), update, later, folder, autofolder, autostart, help, "
            "exit (exit Pelicove)"
         << std::endl;
  }

  ProgressLinePrinter progress;
  // The first pass is due at once, and dirty starts out true, so the code and the status appear
  // without waiting for a refresh.
  auto nextShow = std::chrono::steady_clock::now();
  for (;;) {
    std::deque<std::string> commands;
    bool dirty = false;
    {
      Shared& s = *shared_;
      MutexLock lock(s.mu);
      // Refreshes are shown at most every kShowEvery; commands and the stop at once.
      for (;;) {
        if (s.stop || !s.commands.empty()) break;
        // A refresh that comes too early waits for the rest of the interval: 10 ms after the last
        // show it sleeps about 40 ms more. Wake-ups may be spurious, so the conditions are tested
        // again after each wait.
        if (s.dirty && std::chrono::steady_clock::now() >= nextShow) break;
        if (s.dirty)
          s.cv.waitUntil(s.mu, nextShow);
        else
          s.cv.wait(s.mu);
      }
      // The stop wins over queued commands, which are dropped.
      if (s.stop) break;
      // Tested again because a command may have ended the wait before the refresh was due. The
      // flag then stays set, and a later pass shows the refresh.
      dirty = s.dirty && std::chrono::steady_clock::now() >= nextShow;
      if (dirty) s.dirty = false;
      // Takes the whole queue so that commands run with the lock released; "exit" is given a
      // callback to requestStop(), which locks the same mutex.
      commands.swap(s.commands);
    }
    if (dirty) {
      nextShow = std::chrono::steady_clock::now() + kShowEvery;
      // The code goes first: drawing it clears lastPrinted_, which makes the next call repeat the
      // status line below it.
      printQRIfChanged();
      printStatusIfChanged();
      printUpdateNoticeIfChanged();
      progress.printIfDue(app_.board, out_);
    }
    for (const auto& c : commands) handleCommand(c);
  }
  // Shows a status that changed too late for the last pass, for example just before the stop.
  printStatusIfChanged();
}

void HeadlessUI::printQRIfChanged() {
  Bytes pixels;
  int width = 0, height = 0;
  {
    SessionRegistry& r = app_.sessions;
    MutexLock lock(r.mu);
    // lastQRRevision_ starts at 0, so revision 0 counts as nothing to draw yet. The new revision
    // is stored before drawing, so a picture that yields no text is not tried again until the
    // revision changes.
    if (r.qr.revision == lastQRRevision_) return;
    lastQRRevision_ = r.qr.revision;
    pixels = r.qr.bgra;
    width = r.qr.width;
    height = r.qr.height;
  }
  std::string text = qrTerminalText(pixels, width, height);
  if (text.empty()) return;
  out_ << '\n' << text;
  lastPrinted_.clear();  // the status line goes under the code
}

void HeadlessUI::printStatusIfChanged() {
  std::string status, reason;
  {
    MutexLock lock(app_.board.mu);
    status = app_.board.status;
    reason = failureReasonLocked(app_.board);
  }
  // Status and reason are compared as one string, so a new reason under an unchanged status is
  // printed too. The text is never empty, so a cleared lastPrinted_ always leads to a print.
  std::string shown = "status: " + status + '\n';
  if (!reason.empty()) shown += "reason: " + reason + '\n';
  if (shown == lastPrinted_) return;
  lastPrinted_ = shown;
  out_ << shown << std::flush;
}

void HeadlessUI::printUpdateNoticeIfChanged() {
  UpdateNotice n;
  {
    UpdateState& u = app_.update;
    MutexLock lock(u.mu);
    n.available = u.updateAvailable;
    n.dismissed = u.updateDismissed;
    n.level = u.updateLevel;
    n.latest = u.updatePolicy.LatestVersion;
  }
  if (n.available) n.address = updatePageAddress(app_.update);
  const std::string notice = updateNoticeLine(n);
  if (notice == lastNotice_) return;
  // Must be read before lastNotice_ is overwritten. The critical text from updateNoticeLine() is
  // the only one that begins with this word, so the prefix tells the previous level.
  const bool wasCritical = lastNotice_.starts_with("critical");
  lastNotice_ = notice;
  if (!notice.empty()) {
    out_ << notice << '\n' << std::flush;
  } else if (wasCritical) {
    // Reached only when a critical notice gives way to none; a change to a milder level prints
    // that level's line instead.
    out_ << "new transfers are accepted again" << std::endl;
  }
}

void HeadlessUI::handleCommand(const std::string& line) {
  const std::string command = asciiLower(line);
  // "folder PATH" and "autofolder PATH": the word in any case, the path as typed.
  const size_t gap = line.find_first_of(" \t");
  // Without a blank, gap is npos and substr() takes the whole line. "Folder /Data/X" gives the
  // word "folder" and, further down, the path "/Data/X" with its case kept.
  const std::string word = asciiLower(line.substr(0, gap));
  if (word == "folder" || word == "autofolder") {
    const bool automaticFolder = word == "autofolder";
    const std::string typed(gap == std::string::npos ? "" : trimSpace(line.substr(gap)));
    if (typed.empty()) {
      const std::string folder =
          automaticFolder ? automaticSaveDir(app_.folders) : manualSaveDir(app_.folders);
      out_ << (automaticFolder ? "Auto Backup folder: " : "received files folder: ")
           << oneLine(folder, 4096) << std::endl;
      return;
    }
    // The window's checks and statuses; the status line that follows tells the outcome.
    changeSaveFolderTo(app_.folders, automaticFolder, typedFolder(typed, app_.config.home));
    return;
  }
  if (word == "autostart") {
    startAtLoginCommand(asciiLower(
        std::string(gap == std::string::npos ? std::string_view() : trimSpace(line.substr(gap)))));
    return;
  }
  // From here on the whole line must match, so "new code" is an unknown command. A blank line
  // matches nothing and is ignored.
  if (command == "new") {
    newSession(app_.sessions);
  } else if (command == "exit") {
    exitFromTray(&app_, [this] { requestStop(); });
  } else if (command == "update") {
    out_ << "update page: " << updatePageAddress(app_.update) << std::endl;
  } else if (command == "later") {
    dismissRecommendedUpdate(app_.update);
  } else if (command == "help") {
    out_ << "commands:\n" << terminalCommandsHelp() << std::flush;
  } else if (!command.empty()) {
    // What was typed is shown, but never as terminal controls.
    out_ << "unknown command: " << oneLine(line, 80) << "\ncommands:\n"
         << terminalCommandsHelp() << std::flush;
  }
}

void HeadlessUI::startAtLoginCommand(const std::string& choice) {
  if (choice.empty()) {
    // Where the system offers no choice the answer is on, and startAtLogin() is not asked.
    const bool on = !app_.config.startAtLoginChoice || startAtLogin(app_.folders);
    out_ << (on ? kStartAtLoginOn : kStartAtLoginOff) << std::endl;
  } else if (choice != "on" && choice != "off") {
    out_ << "autostart takes on or off" << std::endl;
  } else if (!app_.config.startAtLoginChoice) {
    out_ << "Pelicove always starts at login on this system" << std::endl;
  } else {
    // The status line that follows tells the outcome.
    setStartAtLogin(app_.folders, choice == "on");
  }
}

void runTerminalUI(App& a, std::istream& in, std::ostream& out) {
  // The object lives for this call only, so its destructor unhooks the board before the caller
  // continues.
  HeadlessUI ui(a, in, out);
  ui.run();
}

}  // namespace pelicove
