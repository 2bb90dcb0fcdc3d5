// The layout's numbers are pixels at 96 DPI; the window works in device pixels at the DPI of its
// monitor.
#pragma once

#include <cmath>

namespace pelicove::ui {

inline constexpr int kLayoutDpi = 96;

// A layout coordinate in device pixels, to the nearest pixel. Edges are scaled one by one, so
// rectangles that touch in the layout still touch on the device.
inline int toDevice(int layout, int dpi) {
  return static_cast<int>(std::lround(static_cast<double>(layout) * dpi / kLayoutDpi));
}

// A device coordinate (a pointer position) in layout pixels.
inline int toLayout(int device, int dpi) {
  return static_cast<int>(std::floor(static_cast<double>(device) * kLayoutDpi / dpi));
}

// The layout size that covers a device size.
inline int layoutCovering(int device, int dpi) {
  return static_cast<int>(std::ceil(static_cast<double>(device) * kLayoutDpi / dpi));
}

}  // namespace pelicove::ui
