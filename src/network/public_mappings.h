// Public IPv4 mappings of the IPv4 listener, asked of the router by UPnP and NAT-PMP and kept for
// 30 minutes, so that session creation pays for them at most once in that time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "network/candidate.h"
#include "network/router_probing.h"

namespace pelicove {

struct PortMappers {
  using Clock = std::chrono::steady_clock;
  std::function<std::optional<Candidate>(int internalPort)> upnp;
  std::function<std::optional<Candidate>(int internalPort)> natpmp;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

class PublicMapCache {
 public:
  static constexpr std::chrono::minutes kLifetime{30};

  // The cached list for internalPort while fresh; otherwise asks UPnP, then NAT-PMP, and caches
  // the result, empty or not. The lock is held across the router calls, so a second caller
  // waits and then finds the fresh entry.
  std::vector<Candidate> get(int internalPort, const PortMappers& mappers);

 private:
  std::mutex mu_;
  int64_t port_ = 0;
  PortMappers::Clock::time_point expires_{};
  std::vector<Candidate> items_;
};

// The process-wide cache over the real UPnP and NAT-PMP calls; empty while router probing is off.
std::vector<Candidate> cachedPublicMappings(const RouterProbing& probing, int internalPort);

}  // namespace pelicove
