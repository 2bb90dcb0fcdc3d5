// The receiver's clock, one for the whole record so that tests can pin it.
#pragma once

#include <chrono>
#include <functional>

namespace pelicove {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

}  // namespace pelicove
