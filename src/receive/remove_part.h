// Removal of a partial file that another program may hold open for a moment (a virus scanner, an
// indexer): retried a few times before giving up with a log line.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace pelicove {

// Up to 5 attempts, waiting 40, 80, 120, 160 and 200 ms after each failure. A missing file counts
// as removed; an empty path does nothing.
void removePartWithRetry(const std::string& path);

// The same with the wait replaceable, so tests need not sleep.
void removePartWithRetry(const std::string& path,
                         const std::function<void(std::chrono::milliseconds)>& wait);

}  // namespace pelicove
