// Texts of the status line and the progress panel.
#pragma once

#include <cstdint>
#include <string>

namespace pelicove {

// "512 B", "3 KB", "1.5 MB", "2.25 GB"; a negative count reads as 0.
std::string formatBytes(int64_t n);
// "Measuring speed…" until more than 1 byte per second is measured, then "1.5 MB/s".
std::string formatSpeed(double bps);
// Whether the headline says something is under way, so the window keeps repainting it.
bool shouldAnimateStatus(const std::string& headline);
// A waiting text ("…" or "...") drawn with one to three full stops as the tick advances.
std::string animatedStatus(const std::string& headline, int tick);

}  // namespace pelicove
