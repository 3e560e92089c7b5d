#include "fire/shot_marker.h"

#include <cmath>
#include <cstdio>

#include "common/debug_log.h"
#include "host/page_bridge.h"

namespace vantrel {
namespace {

// A coordinate for the log: truncated toward zero.
std::string whole(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f", std::trunc(value) + 0.0);
  return buffer;
}

}  // namespace

ShotMarker::ShotMarker(platform::Screens& screens, PageBridge& bridge)
    : screens_(screens), bridge_(bridge) {}

void ShotMarker::showShot(std::optional<platform::Point> at, const std::string& text) {
  // The window is built at launch, before anything can fire.
  platform::OverlayWindow* window = bridge_.window();
  if (!window) return;
  const platform::Rect frame = window->frame();
  double x = 0;
  double y = 0;
  std::string label;
  if (at) {
    auto screen = PageBridge::primaryScreen(screens_);
    const double height = screen ? screen->frame.h : 0;
    x = at->x - frame.minX();
    y = at->y - (height - frame.maxY());
    label = "글자 커서";
  } else {
    const platform::Point mouse = screens_.pointerLocation();
    x = mouse.x - frame.minX();
    y = frame.maxY() - mouse.y;
    label = "마우스";
  }
  debugLog("과녁 " + label + " " + whole(x) + "," + whole(y));
  bridge_.call(PageHook::shotAt, {x, y, text});
}

}  // namespace vantrel
