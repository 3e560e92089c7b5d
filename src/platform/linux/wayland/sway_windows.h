// What the shell needs to know of other windows under sway: the window in front, how to bring
// one back to the front, and where a window's content sits on the screen (AT-SPI gives a
// caret's position relative to its window under Wayland).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/wayland/paste_target.h"
#include "platform/linux/wayland/sway_ipc.h"
#include "platform/linux/workspace.h"
#include "platform/platform.h"

namespace vantrel::platform::linux_wayland {

// The focused window, asked of sway on a connection of its own per call; none without sway.
std::optional<SwayWindow> swayFocusedWindow();
// The focused window's application by name: its application id, or an Xwayland window's
// WM_CLASS; none without sway or a focused window.
std::optional<FrontApp> swayFrontApp();

class SwayWorkspace : public linux_x11::LinuxWorkspace {
 public:
  // `resignKey` gives the keyboard back from the shell's overlay.
  SwayWorkspace(std::string executableName, std::function<void()> resignKey)
      : LinuxWorkspace(std::move(executableName)), resignKey_(std::move(resignKey)) {}

  std::optional<RunningApp> frontmostApplication() override;
  void activateSelf() override {}
  void deactivateSelf() override;
  void activate(const RunningApp& app) override;

 private:
  std::function<void()> resignKey_;
};

// AT-SPI for the caret, with positions moved from the window's own coordinates to the screen's
// by the focused window's place (from sway's tree, or from KWin). Typing and reading others need a
// virtual keyboard: without one the process is not trusted, so no shot is claimed.
class WaylandAccessibility : public Accessibility {
 public:
  // `frontWindow` gives the focused window's process and its content's origin on the screen
  // (none when unknown); without them there is no caret.
  WaylandAccessibility(bool canPost, linux_x11::AtspiAccessibility::FrontWindowSource frontWindow)
      : canPost_(canPost),
        frontWindow_(std::move(frontWindow)),
        // AT-SPI finds the element by the window's process; its positions stay the window's own
        // until moved here.
        atspi_(
            [source = frontWindow_]() -> std::optional<linux_x11::AtspiAccessibility::FrontWindow> {
              if (!source) return std::nullopt;
              auto front = source();
              if (!front) return std::nullopt;
              return linux_x11::AtspiAccessibility::FrontWindow{front->process, Point{0, 0}};
            }) {}

  bool isTrusted() override { return canPost_; }
  bool promptForTrust() override { return canPost_; }
  void setMessagingTimeout(float seconds) override { atspi_.setMessagingTimeout(seconds); }
  std::shared_ptr<AXElement> focusedElement() override;

 private:
  bool canPost_;
  linux_x11::AtspiAccessibility::FrontWindowSource frontWindow_;
  linux_x11::AtspiAccessibility atspi_;
};

}  // namespace vantrel::platform::linux_wayland
