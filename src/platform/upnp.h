// The router's UPnP Internet gateway device.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace pelicove::platform {

class UpnpGateway {
 public:
  virtual ~UpnpGateway() = default;
  // The address the router knows this machine by, as text.
  virtual std::string lanAddress() const = 0;
  // A static TCP mapping of externalPort to lanAddress():internalPort (lease 0, which the device
  // records as enabled).
  virtual bool addTcpMapping(int externalPort, int internalPort,
                             const std::string& description) = 0;
  // The public address the device reports, as text.
  virtual std::optional<std::string> externalAddress() = 0;
};

// Searches the local network for wait, then takes the valid gateway device, connected or not;
// nullptr when there is none. Blocks for the whole search.
std::unique_ptr<UpnpGateway> discoverUpnpGateway(std::chrono::milliseconds wait);

}  // namespace pelicove::platform
