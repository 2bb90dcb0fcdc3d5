// The UPnP mapping on the internal port or a random one, checked as the device reports it. The
// work runs on its own thread so that the caller can stop waiting at the time limit whatever
// the system's way of asking the device.
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/threads.h"
#include "network/router_probing.h"
#include "network/upnp.h"
#include "platform/upnp.h"

namespace pelicove {
namespace {

std::optional<Candidate> addMapping(int internalPort) {
  std::random_device rd;
  std::uniform_int_distribution<int> below(0, 9999);
  const std::vector<int> ports{internalPort, 50000 + below(rd), 50000 + below(rd)};
  auto report = platform::addUpnpTcpMapping(internalPort, ports, "Pelicove", kUpnpTimeLimit);
  if (!report) return std::nullopt;
  return upnpMappingFromOutput(*report);
}

}  // namespace

std::optional<Candidate> upnpTCPMapping(const RouterProbing& probing, int internalPort) {
  if (internalPort < 1 || internalPort > 65535 || !probing.enabled) return std::nullopt;
  auto done = std::make_shared<std::promise<std::optional<Candidate>>>();
  auto result = done->get_future();
  auto worker = startThread([done, internalPort] { done->set_value(addMapping(internalPort)); });
  if (!worker) return std::nullopt;
  worker->detach();
  if (result.wait_for(kUpnpTimeLimit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace pelicove
