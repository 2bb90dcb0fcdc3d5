// The terminal front end: draws the QR code whenever it changes with the status line under it,
// prints the status line whenever it changes (and the reason under a failure) and the update
// notice when there is a new one, and takes the commands "new" (a fresh QR code), "update" (where
// to get it), "later" (dismiss a recommended update), "folder PATH" and "autofolder PATH" (the
// window's two "Choose Folder" buttons with PATH as the choice), "help" and "exit" (the explicit
// exit) from standard input, trimmed and in any case (a path as typed). A stop request (SIGINT,
// SIGTERM) ends it as an ordinary end; end of input is ignored.
#pragma once

#include <deque>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "app/app.h"
#include "app/front_ends.h"
#include "base/mutex.h"

namespace pelicove {

// The commands, one indented line each with what it does.

class HeadlessUI {
 public:
  HeadlessUI(App& a, std::istream& in, std::ostream& out);
  ~HeadlessUI();
  HeadlessUI(const HeadlessUI&) = delete;
  HeadlessUI& operator=(const HeadlessUI&) = delete;

  // Returns after a stop request (the caller held them back in every thread) or requestStop().
  void run();
  void requestStop();
  // One line as typed; run() hands it every line of its input.
  void handleCommand(const std::string& line);

 private:
  struct Shared {
    Mutex mu;
    CondVar cv;
    bool dirty GUARDED_BY(mu) = true;
    bool stop GUARDED_BY(mu) = false;
    std::deque<std::string> commands GUARDED_BY(mu);
  };

  void printQRIfChanged();
  void printStatusIfChanged();
  void printUpdateNoticeIfChanged();
  // "autostart" with "on", "off" or nothing (lower-cased).
  void startAtLoginCommand(const std::string& choice);

  App& app_;
  std::istream& in_;
  std::ostream& out_;
  std::shared_ptr<Shared> shared_;
  std::string lastPrinted_;  // status and reason as last printed
  std::string lastNotice_;   // the update notice as last printed
  uint64_t lastQRRevision_ = 0;
};

}  // namespace pelicove
