// The final paths promised to files still being received, in this run or before a restart, so
// that no two files are ever published under one name.
#pragma once

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"

namespace pelicove {

class OutputReservations {
 public:
  // Guards the whole search for a free name, so two files starting together never get one path.
  Mutex reserveMu;
  // Reservation keys (see reservationKey).
  std::set<std::string> reservedOutputPaths GUARDED_BY(reserveMu);
  // Names found taken, by folder and name as asked ("<dir>\n<name>"): the plain path, its key,
  // and the counter " (n)" to try next. Every lower counter was found taken, and reservations
  // stay for the whole run, so a search starts there instead of at 1; common names ("IMG.JPG")
  // then cost one try each.
  struct TakenName {
    std::string plain;
    std::string plainKey;
    int next = 1;
  };
  std::unordered_map<std::string, TakenName> takenNames GUARDED_BY(reserveMu);
  // Final paths reserved for the components of automatic assets, by assetPathsKey, in this run or
  // in a transfer state on disk: a component that comes later takes its siblings' base name.
  std::unordered_map<std::string, std::vector<std::string>> assetPaths GUARDED_BY(reserveMu);
};

}  // namespace pelicove
