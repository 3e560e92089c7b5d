// The hotkey router: installs the page's hotkeys in the key tap and turns each id the tap reports
// into its action (a page hook, or the panel toggle).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hotkeys/key_tap.h"
#include "platform/platform.h"

namespace vantrel {

class PageBridge;

class HotkeyRouter : public std::enable_shared_from_this<HotkeyRouter> {
 public:
  // What the ids mean: 0 trigger, 1 next gun, 2 next magazine (page hooks), 3 panel toggle, 4 to
  // 10 nothing, 11 and above the snipe slot id - 10 (a page hook).
  struct Actions {
    std::function<void()> togglePanel;
    // The page's hint about its hotkeys and the label of the panel's hotkey, for the menu.
    std::function<void(std::string hint, std::string panelLabel)> keyTexts;
    // The number of bindings that do not work (their chord could not be taken) changed.
    std::function<void()> unavailableChanged;
  };

  // A binding whose chord the key tap could not take, and why: "taken" when another program
  // holds the chord, "nokey" when the keyboard has no key for it.
  struct Unavailable {
    uint32_t id = 0;
    std::string reason;
    bool operator==(const Unavailable&) const = default;
  };

  HotkeyRouter(platform::KeyTapService& service, platform::MainQueue& mainQueue, PageBridge& bridge,
               Actions actions);
  ~HotkeyRouter();
  HotkeyRouter(const HotkeyRouter&) = delete;
  HotkeyRouter& operator=(const HotkeyRouter&) = delete;

  // Main thread, once at launch: creates the key tap and starts it; without the permission it
  // cannot start yet, which only logs.
  void startTap();
  // Takes the page's "hotkeys" message: its list, hint and panel label.
  void registerHandlers();
  // The page's list of hotkeys replaces the tap's table.
  void setHotkeys(const nlohmann::json& list);
  void hotKeyPressed(uint32_t id);
  // The permission came (the tap starts) or went (it stops).
  void setTapRunning(bool running);
  // While the overlay holds the keyboard every key passes.
  void setPaused(bool paused);
  // No hotkey is bound any more (the page that answered them is gone).
  void releaseAll();
  // None before `startTap`.
  KeyTap* keyTap() { return keyTap_.get(); }
  // The key tap took the chords of its table (again): what became of each.
  void chordsTaken(std::vector<platform::ChordGrab> outcomes);
  // The bindings of the current table that do not work, in table order.
  const std::vector<Unavailable>& unavailable() const { return unavailable_; }

 private:
  // Works out `unavailable_` from the table and the tap's last report, and tells the page.
  void updateUnavailable();

  platform::KeyTapService& service_;
  platform::MainQueue& mainQueue_;
  PageBridge& bridge_;
  Actions actions_;
  std::shared_ptr<KeyTap> keyTap_;
  std::vector<KeyTap::Binding> table_;
  std::vector<platform::ChordGrab> taken_;
  std::vector<Unavailable> unavailable_;
  // The page sent its list since it last heard which bindings do not work.
  bool pageMayNotKnow_ = false;
};

}  // namespace vantrel
