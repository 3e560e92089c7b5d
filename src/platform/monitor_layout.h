// Monitors as a display server arranges them, and the shell's coordinates built on the primary
// one.
//
// A server places its monitors in root coordinates: origin at the top-left corner of the whole
// virtual screen, y growing downwards. The shell's screen coordinates start at the bottom-left
// corner of the primary monitor with y growing upwards, and accessibility coordinates at its
// top-left corner with y growing downwards (see platform.h). Both follow the primary monitor
// wherever the server puts it, so the primary's frame always has its origin at (0, 0).
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vantrel::platform {

struct Monitor {
  Rect bounds;  // root coordinates
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

// Conversions between root coordinates and the shell's, around the primary monitor's bounds.
struct ScreenSpace {
  Rect primary;  // root coordinates

  Rect toScreen(const Rect& root) const {
    return Rect{root.x - primary.x, primary.maxY() - root.maxY(), root.w, root.h};
  }
  Rect toRoot(const Rect& screen) const {
    return Rect{screen.x + primary.x, primary.maxY() - screen.maxY(), screen.w, screen.h};
  }
  Point pointToScreen(Point root) const {
    return Point{root.x - primary.x, primary.maxY() - root.y};
  }
  Point pointToAccessibility(Point root) const {
    return Point{root.x - primary.x, root.y - primary.y};
  }
  Rect rectToAccessibility(const Rect& root) const {
    return Rect{root.x - primary.x, root.y - primary.y, root.w, root.h};
  }
};

// The intersection of two rectangles; empty (zero size) when they do not overlap.
inline Rect intersection(const Rect& a, const Rect& b) {
  const double left = std::max(a.minX(), b.minX());
  const double top = std::max(a.minY(), b.minY());
  const double right = std::min(a.maxX(), b.maxX());
  const double bottom = std::min(a.maxY(), b.maxY());
  if (right <= left || bottom <= top) return Rect{left, top, 0, 0};
  return Rect{left, top, right - left, bottom - top};
}

// One arrangement of monitors: the primary first, then the others in the server's order.
struct MonitorLayout {
  std::vector<Monitor> monitors;
  // The primary's work area in root coordinates: its bounds less the panels and docks.
  Rect primaryWorkArea;
  ScreenSpace space;

  // The screens in the shell's coordinates, the primary first. A monitor other than the primary
  // has its whole bounds as visible frame: a desktop's one work-area rectangle spans every
  // monitor and says nothing reliable about the others.
  std::vector<Screen> screens() const {
    std::vector<Screen> result;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      const Rect frame = space.toScreen(monitors[i].bounds);
      result.push_back(Screen{frame, i == 0 ? space.toScreen(primaryWorkArea) : frame});
    }
    return result;
  }
};

// Arranges `monitors` (root coordinates). The primary is the one the server marks primary, else
// the one at the root origin, else the first; without monitors the whole screen `root` is the
// one monitor. The primary's work area is the desktop's `workArea` within the primary's bounds,
// or the whole bounds when there is none or it misses the primary.
inline MonitorLayout arrangeMonitors(std::vector<Monitor> monitors, const Rect& root,
                                     std::optional<Rect> workArea) {
  std::erase_if(monitors, [](const Monitor& m) { return !(m.bounds.w > 0 && m.bounds.h > 0); });
  if (monitors.empty()) monitors.push_back(Monitor{root, true});
  auto primary =
      std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
  if (primary == monitors.end()) {
    primary = std::find_if(monitors.begin(), monitors.end(),
                           [](const Monitor& m) { return m.bounds.x == 0 && m.bounds.y == 0; });
  }
  if (primary == monitors.end()) primary = monitors.begin();
  std::rotate(monitors.begin(), primary, primary + 1);
  // Only one monitor is primary from here on.
  for (std::size_t i = 0; i < monitors.size(); ++i) monitors[i].primary = i == 0;

  MonitorLayout layout;
  layout.space.primary = monitors.front().bounds;
  layout.primaryWorkArea = monitors.front().bounds;
  if (workArea) {
    const Rect within = intersection(monitors.front().bounds, *workArea);
    if (within.w > 0 && within.h > 0) layout.primaryWorkArea = within;
  }
  layout.monitors = std::move(monitors);
  return layout;
}

}  // namespace vantrel::platform
