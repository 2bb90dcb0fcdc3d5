/*
 * Keeps one list of router mappings for one port at a time; asking for a different port replaces
 * it. A fresh cache holds port 0, which get rejects, so it cannot match by accident.
 */
#include "network/public_mappings.h"

#include "network/natpmp.h"
#include "network/router_probing.h"
#include "network/upnp.h"

namespace pelicove {

std::vector<Candidate> PublicMapCache::get(int internalPort, const PortMappers& mappers) {
  if (internalPort <= 0) return {};
  std::lock_guard lock(mu_);
  if (port_ == internalPort && mappers.now() < expires_) return items_;
  std::vector<Candidate> result;
  auto upnp = mappers.upnp(internalPort);
  if (upnp) result.push_back(*upnp);
  if (auto pmp = mappers.natpmp(internalPort)) {
    // When both protocols report the same host and port, the UPnP entry alone is kept.
    if (!upnp || pmp->Host != upnp->Host || pmp->Port != upnp->Port) result.push_back(*pmp);
  }
  port_ = internalPort;
  // Read again after the router calls, so their duration does not shorten the lifetime.
  expires_ = mappers.now() + kLifetime;
  items_ = result;
  return result;
}

std::vector<Candidate> cachedPublicMappings(const RouterProbing& probing, int internalPort) {
  if (!probing.enabled) return {};
  static PublicMapCache cache;
  const PortMappers mappers{[&probing](int port) { return upnpTCPMapping(probing, port); },
                            [&probing](int port) { return natPMPTCPMapping(probing, port); }};
  return cache.get(internalPort, mappers);
}

}  // namespace pelicove
