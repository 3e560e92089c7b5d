// The caret locator: where the focused element of the frontmost application has its text caret or
// selection.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "fire/caret_locator.h"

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
  if (auto next = CaretLocator::textBounds(element, location, 1)) {
    return platform::Point{next->minX(), next->midY()};
  }
  // The character before it: its right edge, or one line below it after a line break.
  if (location > 0) {
    if (auto previous = CaretLocator::textBounds(element, location - 1, 1)) {
      if (CaretLocator::textString(element, location - 1, 1) == "\n") {
        auto here = CaretLocator::textBounds(element, location, 0);
        double x = here ? here->minX() : previous->minX();
        return platform::Point{x, previous->midY() + previous->h};
      }
      return platform::Point{previous->maxX(), previous->midY()};
    }
  }
  // The empty range at the caret. Some fields report it one line too high, above their own top
  // edge; it is then moved down by its height.
  auto here = CaretLocator::textBounds(element, location, 0);
  if (!here) return std::nullopt;
  double top = here->minY();
  auto elementTop = CaretLocator::elementTop(element);
  if (elementTop && *elementTop > here->midY()) top += here->h;
  return platform::Point{here->minX(), top + here->h / 2};
}

}  // namespace

CaretLocator::CaretLocator(platform::Accessibility& accessibility, platform::Clock& clock)
    : accessibility_(accessibility),
      clock_(clock),
      quietUntil_(-std::numeric_limits<double>::infinity()) {}

std::optional<platform::Point> CaretLocator::caretPoint(bool ahead) {
  if (!accessibility_.isTrusted()) return std::nullopt;
  const double start = clock_.monotonicSeconds();
  if (start < quietUntil_.load()) return std::nullopt;

  std::optional<platform::Point> result;
  accessibility_.setMessagingTimeout(kMessagingTimeout);
  if (auto element = accessibility_.focusedElement()) {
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

  const double now = clock_.monotonicSeconds();
  if (now - start > kSlowProbe && (result || !ahead)) quietUntil_.store(now + kQuietPeriod);
  return result;
}

void CaretLocator::prepare() {
  if (!accessibility_.isTrusted() || clock_.monotonicSeconds() < quietUntil_.load()) return;
  accessibility_.prepare();
}

std::optional<platform::Rect> CaretLocator::textBounds(platform::AXElement& element,
                                                       int64_t location, int64_t length) {
  auto bounds = element.boundsForRange(location, length);
  if (!bounds) return std::nullopt;
  if (!(bounds->h > kMinimumTextHeight)) return std::nullopt;
  if (!std::isfinite(bounds->x) || !std::isfinite(bounds->y)) return std::nullopt;
  return bounds;
}

std::optional<std::string> CaretLocator::textString(platform::AXElement& element, int64_t location,
                                                    int64_t length) {
  return element.stringForRange(location, length);
}

std::optional<double> CaretLocator::elementTop(platform::AXElement& element) {
  auto position = element.position();
  if (!position) return std::nullopt;
  return position->y;
}

}  // namespace vantrel
