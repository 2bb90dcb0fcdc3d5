// The final paths promised to files still being received, in this run or before a restart, so
// that no two files are ever published under one name.
#pragma once

#include <set>
#include <string>

#include "base/mutex.h"

namespace pelicove {

class OutputReservations {
 public:
  // Guards the whole search for a free name, so two files starting together never get one path.
  Mutex reserveMu;
  // Reservation keys (see reservationKey).
  std::set<std::string> reservedOutputPaths GUARDED_BY(reserveMu);
};

}  // namespace pelicove
