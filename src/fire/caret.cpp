// The caret locator, which asks the focused element of the frontmost application where its text
// caret or selection is, and the shot marker, which tells the page where a shot lands.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "app/app.h"
#include "common/debug_log.h"

namespace vantrel {
namespace {

constexpr float kMessagingTimeout = 0.12f;
// A probe slower than this silences the locator for a quiet period.
constexpr double kSlowProbe = 0.04;
constexpr double kQuietPeriod = 2.0;
constexpr double kMinimumTextHeight = 1.0;

// The caret point for an empty selection at `location`, by the first rule that applies.
std::optional<platform::Point> caretAt(platform::AXElement& element, int64_t location) {
  // The character after the caret: its left edge.
  if (auto next = App::textBounds(element, location, 1)) {
    return platform::Point{next->minX(), next->midY()};
  }
  // The character before it: its right edge, or one line below it after a line break.
  if (location > 0) {
    if (auto previous = App::textBounds(element, location - 1, 1)) {
      if (App::textString(element, location - 1, 1) == "\n") {
        auto here = App::textBounds(element, location, 0);
        double x = here ? here->minX() : previous->minX();
        return platform::Point{x, previous->midY() + previous->h};
      }
      return platform::Point{previous->maxX(), previous->midY()};
    }
  }
  // The empty range at the caret. Some fields report it one line too high, above their own top
  // edge; it is then moved down by its height.
  auto here = App::textBounds(element, location, 0);
  if (!here) return std::nullopt;
  double top = here->minY();
  auto elementTop = App::elementTop(element);
  if (elementTop && *elementTop > here->midY()) top += here->h;
  return platform::Point{here->minX(), top + here->h / 2};
}

// A coordinate for the log: truncated toward zero.
std::string whole(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f", std::trunc(value) + 0.0);
  return buffer;
}

}  // namespace

double App::caretQuietUntil = -std::numeric_limits<double>::infinity();

std::optional<platform::Point> App::caretPoint(platform::Accessibility& accessibility,
                                               platform::Clock& clock) {
  if (!accessibility.isTrusted()) return std::nullopt;
  const double start = clock.monotonicSeconds();
  if (start < caretQuietUntil) return std::nullopt;

  std::optional<platform::Point> result;
  accessibility.setMessagingTimeout(kMessagingTimeout);
  if (auto element = accessibility.focusedElement()) {
    if (auto range = element->selectedTextRange()) {
      const auto [location, length] = *range;
      if (length > 0) {
        if (auto bounds = textBounds(*element, location, length)) {
          result = platform::Point{bounds->minX(), bounds->midY()};
        }
      } else {
        result = caretAt(*element, location);
      }
    }
  }

  const double now = clock.monotonicSeconds();
  if (now - start > kSlowProbe) caretQuietUntil = now + kQuietPeriod;
  return result;
}

std::optional<platform::Rect> App::textBounds(platform::AXElement& element, int64_t location,
                                              int64_t length) {
  auto bounds = element.boundsForRange(location, length);
  if (!bounds) return std::nullopt;
  if (!(bounds->h > kMinimumTextHeight)) return std::nullopt;
  if (!std::isfinite(bounds->x) || !std::isfinite(bounds->y)) return std::nullopt;
  return bounds;
}

std::optional<std::string> App::textString(platform::AXElement& element, int64_t location,
                                           int64_t length) {
  return element.stringForRange(location, length);
}

std::optional<double> App::elementTop(platform::AXElement& element) {
  auto position = element.position();
  if (!position) return std::nullopt;
  return position->y;
}

void App::showShot(std::optional<platform::Point> at, const std::string& text) {
  // The window is built at launch, before anything can fire.
  if (!window) return;
  const platform::Rect frame = window->frame();
  double x = 0;
  double y = 0;
  std::string label;
  if (at) {
    auto screen = primaryScreen(*platform_.screens);
    const double height = screen ? screen->frame.h : 0;
    x = at->x - frame.minX();
    y = at->y - (height - frame.maxY());
    label = "글자 커서";
  } else {
    const platform::Point mouse = platform_.screens->pointerLocation();
    x = mouse.x - frame.minX();
    y = frame.maxY() - mouse.y;
    label = "마우스";
  }
  debugLog("과녁 " + label + " " + whole(x) + "," + whole(y));
  call("__gunShotAt", {x, y, text});
}

}  // namespace vantrel
