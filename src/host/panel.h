// The panel: whether the page shows its panel, whether the overlay takes the keyboard, lets the
// pointer through to the windows below, and whether the on-screen display is hidden.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/platform.h"

namespace vantrel {

class PageBridge;

class Panel : public std::enable_shared_from_this<Panel> {
 public:
  struct Hooks {
    // The overlay took the keyboard (true) or gave it back (false): the key tap pauses meanwhile.
    std::function<void(bool held)> keyboardHeld;
    // A value the status menu shows changed (panel open, display hidden).
    std::function<void()> changed;
  };

  Panel(platform::Screens& screens, platform::Timers& timers, platform::Workspace& workspace,
        PageBridge& bridge, Hooks hooks);
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // Takes the page's "panelRect", "closePanel", "grabKeyboard" and "releaseKeyboard" messages.
  void registerHandlers();

  // All on the main thread.
  void setPanel(bool open);
  void togglePanel();
  // Every 1/30 s while the panel is open: is the pointer over the panel's rectangle?
  void pollCursor();
  void updateMousePass();
  void grabKeyboard();
  void releaseKeyboard();
  void toggleHidden();
  // The panel's rectangle in page coordinates as the page last reported it; none when it has none.
  void setPanelRect(std::optional<platform::Rect> rect);
  // The page went away: no panel, no keyboard grab, nothing hidden.
  void reset();

  bool panelOpen() const { return panelOpen_; }
  bool hudHidden() const { return hudHidden_; }
  bool holdingKeyboard() const { return holdingKeyboard_; }
  bool passingThrough() const { return passingThrough_; }
  const std::optional<platform::Rect>& panelRect() const { return panelRect_; }
  const std::optional<platform::RunningApp>& previousApp() const { return previousApp_; }
  const std::shared_ptr<platform::Timer>& cursorTimer() const { return cursorTimer_; }

 private:
  void changed() {
    if (hooks_.changed) hooks_.changed();
  }
  // The window takes the mouse over the open panel's rectangle, for platforms that cannot see the
  // pointer elsewhere.
  void updateCaptureRect();

  platform::Screens& screens_;
  platform::Timers& timers_;
  platform::Workspace& workspace_;
  PageBridge& bridge_;
  Hooks hooks_;

  bool hudHidden_ = false;
  bool panelOpen_ = false;
  bool holdingKeyboard_ = false;
  // The application that was frontmost before the overlay took the keyboard.
  std::optional<platform::RunningApp> previousApp_;
  std::optional<platform::Rect> panelRect_;
  bool cursorOverPanel_ = false;
  bool passingThrough_ = true;
  std::shared_ptr<platform::Timer> cursorTimer_;
};

}  // namespace vantrel
