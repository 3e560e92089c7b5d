#include "platform/linux/geometry.h"

#include <cmath>
#include <mutex>

#include "platform/monitor_layout.h"

namespace vantrel::platform::linux_x11 {
namespace {

std::mutex originMutex;
Point origin;

}  // namespace

Rect rectFromGdk(const GdkRectangle& rect) {
  return Rect{static_cast<double>(rect.x), static_cast<double>(rect.y),
              static_cast<double>(rect.width), static_cast<double>(rect.height)};
}

GdkRectangle rectToGdk(const Rect& rect) {
  GdkRectangle result;
  result.x = static_cast<int>(std::lround(rect.x));
  result.y = static_cast<int>(std::lround(rect.y));
  result.width = static_cast<int>(std::lround(rect.w));
  result.height = static_cast<int>(std::lround(rect.h));
  return result;
}

Point primaryOrigin() {
  std::lock_guard<std::mutex> guard(originMutex);
  return origin;
}

void setPrimaryOrigin(Point value) {
  std::lock_guard<std::mutex> guard(originMutex);
  origin = value;
}

Point accessibilityFromRoot(Point root) {
  const Point offset = primaryOrigin();
  return ScreenSpace{Rect{offset.x, offset.y, 0, 0}}.pointToAccessibility(root);
}

Rect accessibilityFromRoot(const Rect& root) {
  const Point offset = primaryOrigin();
  return ScreenSpace{Rect{offset.x, offset.y, 0, 0}}.rectToAccessibility(root);
}

}  // namespace vantrel::platform::linux_x11
