// One address at which the phone may dial the receiver directly, as sent to the pairing service.
#pragma once

#include <cstdint>
#include <string>

namespace pelicove {

struct Candidate {
  std::string Host;
  int64_t Port = 0;
  std::string Kind;
};

}  // namespace pelicove
