// One receiver per data folder. Start-up takes the folder's instance lock before it touches
// anything in it; a start that finds the lock held asks the running receiver to show its
// window and ends with kAlreadyRunningExitCode. The running receiver listens for that request
// for as long as it lives.
#pragma once

#include <filesystem>
#include <string>

#include "app/app.h"

namespace pelicove {

// The exit status of a start refused because another receiver runs with the data folder.
inline constexpr int kAlreadyRunningExitCode = 3;

std::filesystem::path instanceLockPath(const std::filesystem::path& dataDir);
std::filesystem::path showRequestPath(const std::filesystem::path& dataDir);

// What a refused start says, in the log and on standard error, with the running receiver's
// process id as its lock file holds it.
std::string alreadyRunningText(const std::filesystem::path& dataDir);

// The refused start's side, after it logged alreadyRunningText: asks the running receiver to
// show its window and logs how that went.
void askRunningReceiverToShow(const std::filesystem::path& dataDir);

// The running receiver's side: listens for show requests until the record goes (failures are
// logged, the receiver works on without). Called by start-up once the record exists.
void serveShowRequests(App& a);

// A show request arrived: the window's front end brings its window forward
// (App::onShowWindow); without one it is only logged.
void showWindowRequested(App& a) EXCLUDES(a.showMu);

}  // namespace pelicove
