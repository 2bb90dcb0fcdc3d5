#include "folders/start_at_login.h"

#include "base/log.h"

namespace pelicove {
namespace {

// Held from the change to the entry's write, so two switches never leave the setting on and
// the entry removed.
Mutex switchMu;

}  // namespace

bool startAtLogin(Folders& a) {
  MutexLock lock(a.mu);
  return a.startAtLogin;
}

void setStartAtLogin(Folders& a, bool on) {
  {
    MutexLock turn(switchMu);
    {
      MutexLock lock(a.mu);
      a.startAtLogin = on;
    }
    if (auto st = saveStartAtLogin(a); !st) logf("save settings: %s", st.error().c_str());
    a.autoStart(on);
  }
  logf("start at login %s", on ? "on" : "off");
  setStatus(a.board, on ? kStartAtLoginOn : kStartAtLoginOff, on ? "good" : "neutral");
}

}  // namespace pelicove
