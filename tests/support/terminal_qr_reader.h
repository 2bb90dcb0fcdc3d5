// Reads a QR code drawn in the terminal back, as a phone's camera would: half blocks into modules,
// a light quiet zone of four modules checked, then the phone's own decoder.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "base/result.h"
#include "phone/qr_decode.h"

namespace pelicove::testing {

// drawing: the lines of one code, colour escapes included; other lines are skipped.
inline Result<std::string> readTerminalQR(const std::string& drawing, int quietZone = 4) {
  std::vector<std::vector<bool>> rows;
  std::istringstream in(drawing);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != '\x1b') continue;
    std::vector<bool> top, bottom;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b') {
        auto m = line.find('m', i);
        if (m == std::string::npos) return fail("broken escape");
        i = m + 1;
        continue;
      }
      auto is = [&](const char* glyph) { return line.compare(i, 3, glyph) == 0; };
      bool t = false, b = false;
      if (line[i] == ' ') {
        i += 1;
      } else if (is("█")) {
        t = b = true, i += 3;
      } else if (is("▀")) {
        t = true, i += 3;
      } else if (is("▄")) {
        b = true, i += 3;
      } else {
        return fail("unexpected byte in the drawing");
      }
      top.push_back(t);
      bottom.push_back(b);
    }
    rows.push_back(top);
    rows.push_back(bottom);
  }
  if (rows.empty()) return fail("no drawing");
  const int side = static_cast<int>(rows[0].size());
  phone::QRModules m;
  m.width = side - 2 * quietZone;
  for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
    if (static_cast<int>(rows[static_cast<size_t>(y)].size()) != side) return fail("ragged rows");
    for (int x = 0; x < side; ++x) {
      const bool dark = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
      const bool quiet =
          x < quietZone || y < quietZone || x >= side - quietZone || y >= side - quietZone;
      if (quiet && dark) return fail("dark module in the quiet zone");
      if (!quiet) m.dark.push_back(dark);
    }
  }
  return phone::decodeQRModules(m);
}

}  // namespace pelicove::testing
