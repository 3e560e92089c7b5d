#include "platform/linux/wayland/sway_windows.h"

namespace vantrel::platform::linux_wayland {
namespace {

// An element whose positions are its window's plus the window's origin on the screen.
class PlacedElement : public AXElement {
 public:
  PlacedElement(std::shared_ptr<AXElement> element, Point origin)
      : element_(std::move(element)), origin_(origin) {}

  std::optional<std::pair<int64_t, int64_t>> selectedTextRange() override {
    return element_->selectedTextRange();
  }
  std::optional<Rect> boundsForRange(int64_t location, int64_t length) override {
    auto bounds = element_->boundsForRange(location, length);
    if (bounds) {
      bounds->x += origin_.x;
      bounds->y += origin_.y;
    }
    return bounds;
  }
  std::optional<std::string> stringForRange(int64_t location, int64_t length) override {
    return element_->stringForRange(location, length);
  }
  std::optional<Point> position() override {
    auto point = element_->position();
    if (point) {
      point->x += origin_.x;
      point->y += origin_.y;
    }
    return point;
  }

 private:
  std::shared_ptr<AXElement> element_;
  Point origin_;
};

}  // namespace

std::optional<SwayWindow> swayFocusedWindow() {
  SwayIpc ipc;
  if (!ipc.connect(SwayIpc::socketPath())) return std::nullopt;
  auto tree = ipc.request(SwayIpc::kGetTree, "");
  return tree ? focusedWindow(*tree) : std::nullopt;
}

std::optional<FrontApp> swayFrontApp() {
  auto window = swayFocusedWindow();
  return window ? frontAppOf(*window) : std::nullopt;
}

std::optional<RunningApp> SwayWorkspace::frontmostApplication() {
  auto window = swayFocusedWindow();
  if (!window) return std::nullopt;
  return RunningApp{window->pid, window->name, static_cast<uint64_t>(window->id)};
}

void SwayWorkspace::deactivateSelf() {
  if (resignKey_) resignKey_();
}

void SwayWorkspace::activate(const RunningApp& app) {
  SwayIpc ipc;
  if (!ipc.connect(SwayIpc::socketPath())) return;
  if (app.handle != 0) {
    ipc.command("[con_id=" + std::to_string(app.handle) + "] focus");
  } else if (app.pid > 0) {
    ipc.command("[pid=" + std::to_string(app.pid) + "] focus");
  }
}

std::shared_ptr<AXElement> WaylandAccessibility::focusedElement() {
  // Without the window's place the positions would be the window's own: no caret rather than a
  // wrong one.
  if (!frontWindow_) return nullptr;
  auto element = atspi_.focusedElement();
  if (!element) return nullptr;
  const auto front = frontWindow_();
  if (!front || !front->origin) return nullptr;
  return std::make_shared<PlacedElement>(std::move(element), *front->origin);
}

}  // namespace vantrel::platform::linux_wayland
