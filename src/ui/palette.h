// The window's colours and fonts.
#pragma once

#include <string_view>

#include "ui/canvas.h"

namespace pelicove::ui::palette {

// QtCanvas builds an opaque QColor from just the red, green and blue of a Color, so a fill
// replaces what lies beneath it instead of blending, and later fills must be drawn after the ones
// they cover.
inline constexpr Color kBackground = rgb(247, 247, 249);
inline constexpr Color kTitleText = rgb(20, 20, 22);
inline constexpr Color kMutedText = rgb(105, 105, 112);
inline constexpr Color kNoticeText = rgb(201, 20, 27);
inline constexpr Color kTaglineText = rgb(100, 100, 108);
inline constexpr Color kBannerFill = rgb(255, 246, 219);
inline constexpr Color kBannerTitle = rgb(122, 81, 0);
inline constexpr Color kBannerText = rgb(105, 78, 20);
inline constexpr Color kOverlayFill = rgb(255, 240, 238);
inline constexpr Color kOverlayTitle = rgb(180, 35, 24);
inline constexpr Color kOverlayText = rgb(55, 55, 62);
inline constexpr Color kSecondaryText = rgb(95, 95, 102);
inline constexpr Color kLoadingText = rgb(110, 110, 116);
// This and the next three are the fills statusBoxFill chooses between.
inline constexpr Color kStatusGood = rgb(226, 247, 232);
inline constexpr Color kStatusWarn = rgb(255, 244, 216);
inline constexpr Color kStatusBad = rgb(255, 228, 228);
inline constexpr Color kStatusOther = rgb(239, 239, 244);
inline constexpr Color kHeadingText = rgb(25, 25, 27);
inline constexpr Color kCountText = rgb(78, 78, 86);
inline constexpr Color kLabelText = rgb(35, 35, 40);
inline constexpr Color kBodyText = rgb(70, 70, 78);
inline constexpr Color kByteText = rgb(90, 90, 96);
// Equal to kStatusGood, 226, 247, 232, but a separate constant: changing one leaves the other as
// it was, so a new shared green has to be set in both.
inline constexpr Color kHintFillRelay = rgb(226, 247, 232);
inline constexpr Color kHintFill = rgb(241, 242, 245);
inline constexpr Color kHintHeading = rgb(45, 45, 50);
inline constexpr Color kHintText = rgb(72, 72, 80);
inline constexpr Color kBottomEdge = rgb(32, 32, 34);
inline constexpr Color kBarTrack = rgb(224, 224, 230);
inline constexpr Color kBarFill = rgb(70, 130, 180);

// The status box's fill for a kind: "good", "warn", "bad"; any other kind is neutral.
constexpr Color statusBoxFill(std::string_view kind) {
  // Compares the text itself, exactly and with case, so "Good" does not match here and ends at the
  // neutral fill.
  if (kind == "good") return kStatusGood;
  if (kind == "warn") return kStatusWarn;
  if (kind == "bad") return kStatusBad;
  // An empty kind also ends here, as in a default PaintState, so the function has a colour for
  // every input.
  return kStatusOther;
}

}  // namespace pelicove::ui::palette
