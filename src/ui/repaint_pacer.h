// Spaces repaints out: however often the state changes, the window paints at most once per gap.
#pragma once

#include <chrono>

namespace pelicove::ui {

class RepaintPacer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RepaintPacer(std::chrono::milliseconds gap = std::chrono::milliseconds(100))
      : gap_(gap) {}

  // A repaint is wanted at now: how long to wait before painting (0: paint now).
  std::chrono::milliseconds delayAt(Clock::time_point now) const {
    if (last_ == Clock::time_point{} || now - last_ >= gap_) return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(gap_ - (now - last_));
  }
  void painted(Clock::time_point now) { last_ = now; }

 private:
  std::chrono::milliseconds gap_;
  Clock::time_point last_{};
};

}  // namespace pelicove::ui
