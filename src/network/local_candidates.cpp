/*
 * Gathers the addresses a phone may dial, interface addresses first and router mappings after
 * them. localCandidates fetches both lists and buildCandidates applies the rules, using
 * CandidateList to drop repeats while keeping the order of arrival.
 */
#include "network/local_candidates.h"

#include <set>
#include <string>

#include "network/public_mappings.h"

namespace pelicove {
namespace {

class CandidateList {
 public:
  void add(Candidate c) {
    // The key is built before the move empties c; insert reports false for a pair already seen, so
    // the earlier entry keeps its place and Kind.
    if (seen_.insert(c.Host + ":" + std::to_string(c.Port)).second) items_.push_back(std::move(c));
  }
  std::vector<Candidate> take() { return std::move(items_); }

 private:
  std::set<std::string> seen_;
  std::vector<Candidate> items_;
};

}  // namespace

std::vector<Candidate> buildCandidates(const std::vector<NetInterface>& interfaces, int port4,
                                       int port6, const std::vector<Candidate>& mappings) {
  CandidateList list;
  for (const auto& iface : interfaces) {
    if (!iface.up || iface.loopback) continue;
    for (const auto& ip : iface.addresses) {
      if (isLoopback(ip) || isLinkLocalUnicast(ip)) continue;
      if (ip.v4) {
        if (port4 > 0)
          list.add({ipText(ip), port4, isPrivate(ip) ? "tcp-local" : "tcp-public-direct"});
      } else if (port6 > 0 && isGlobalUnicastV6(ip)) {
        // isGlobalUnicastV6 lets unique-local addresses through, so fd00::1 arrives here and is
        // labelled tcp-local.
        list.add({ipText(ip), port6, isPrivate(ip) ? "tcp-local" : "tcp-ipv6"});
      }
    }
  }
  for (const auto& m : mappings) list.add(m);
  return list.take();
}

std::vector<Candidate> localCandidates(const RouterProbing& probing, int port4, int port6) {
  return buildCandidates(listInterfaces(), port4, port6, cachedPublicMappings(probing, port4));
}

}  // namespace pelicove
