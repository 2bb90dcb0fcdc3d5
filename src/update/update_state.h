// The pairing service's update policy as last checked, what the user did about it, and the
// parts the check works with. mu is taken alone, never while another part's lock is held.
#pragma once

#include <functional>
#include <string>

#include "base/mutex.h"
#include "platform/https_client.h"
#include "runtime/config.h"
#include "runtime/delayed_actions.h"
#include "runtime/lifecycle.h"
#include "service/update_policy_types.h"
#include "status/status_board.h"

namespace pelicove {

class UpdateState {
 public:
  UpdateState(const Config& cfg, const platform::HttpsClient& client, StatusBoard& statusBoard,
              DelayedActions& timer, Lifecycle& lifecycle)
      : config(cfg), http(client), board(statusBoard), delayed(timer), life(lifecycle) {}
  UpdateState(const UpdateState&) = delete;
  UpdateState& operator=(const UpdateState&) = delete;

  const Config& config;
  const platform::HttpsClient& http;
  StatusBoard& board;
  DelayedActions& delayed;
  Lifecycle& life;

  Mutex mu;
  windowsClientUpdatePolicy updatePolicy GUARDED_BY(mu);
  bool updateAvailable GUARDED_BY(mu) = false;
  std::string updateLevel GUARDED_BY(mu);  // when available: "normal", "recommended", "critical"
  bool updateDismissed GUARDED_BY(mu) = false;
  bool updateChecked GUARDED_BY(mu) = false;
  bool criticalPresented GUARDED_BY(mu) = false;
  // Brings the window forward with the critical-update controls; set by a front end that has a
  // window, called without mu.
  std::function<void()> onPresentCriticalUpdate GUARDED_BY(mu);
};

}  // namespace pelicove
