// A drawing surface that keeps every call, for tests and benchmarks of the window's painting.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/canvas.h"

namespace pelicove::testing {

class RecordingCanvas : public ui::Canvas {
 public:
  enum class Kind { Fill, Text, Image };
  struct Call {
    Kind kind = Kind::Fill;
    ui::Rect rect;
    ui::Color color;
    std::string text;
    ui::Font font = ui::Font::Body;
    ui::TextFlags flags = ui::TextFlags::Wrap;
    int imageWidth = 0;
    int imageHeight = 0;
  };

  void fillRect(const ui::Rect& rect, ui::Color color) override {
    calls.push_back({Kind::Fill, rect, color, {}, ui::Font::Body, ui::TextFlags::Wrap, 0, 0});
  }
  void drawText(std::string_view utf8, const ui::Rect& rect, ui::Font font, ui::Color color,
                ui::TextFlags flags) override {
    calls.push_back({Kind::Text, rect, color, std::string(utf8), font, flags, 0, 0});
  }
  void drawImageBGRA(const Bytes&, int width, int height, const ui::Rect& target) override {
    calls.push_back(
        {Kind::Image, target, {}, {}, ui::Font::Body, ui::TextFlags::Wrap, width, height});
  }

  // The first text call with exactly this text.
  std::optional<Call> text(std::string_view wanted) const {
    for (const auto& c : calls) {
      if (c.kind == Kind::Text && c.text == wanted) return c;
    }
    return std::nullopt;
  }
  // The first fill of exactly this rectangle.
  std::optional<Call> fill(const ui::Rect& rect) const {
    for (const auto& c : calls) {
      if (c.kind == Kind::Fill && c.rect == rect) return c;
    }
    return std::nullopt;
  }
  // Whether some fill covered exactly this rectangle in this colour.
  bool filled(const ui::Rect& rect, ui::Color color) const {
    for (const auto& c : calls) {
      if (c.kind == Kind::Fill && c.rect == rect && c.color == color) return true;
    }
    return false;
  }
  std::optional<Call> image() const {
    for (const auto& c : calls) {
      if (c.kind == Kind::Image) return c;
    }
    return std::nullopt;
  }

  std::vector<Call> calls;
};

}  // namespace pelicove::testing
