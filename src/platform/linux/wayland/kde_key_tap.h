// Global hotkeys under KDE Plasma: KDE's global shortcut service (kglobalaccel) on the session
// bus, which swallows the key and signals the press.
//
// Each chord the page binds becomes an action of the component "vantrel" whose shortcut is the
// chord's key (the keysym at the chord's position in the default layout) with its modifiers by
// role. Presses arrive as the component's `globalShortcutPressed` signal, read on the tap's own
// thread. The actions are unregistered when the tap stops. A key the shell does not take after
// all is sent on through the key poster, its shortcut lifted meanwhile.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/key_table.h"
#include "platform/linux/wayland/virtual_keyboard.h"
#include "platform/platform.h"

namespace vantrel::platform::linux_wayland {

class KdeKeyTapService : public KeyTapService, public BindingGate {
 public:
  explicit KdeKeyTapService(const linux_x11::KeyTable& keys);
  ~KdeKeyTapService() override;
  KdeKeyTapService(const KdeKeyTapService&) = delete;
  KdeKeyTapService& operator=(const KdeKeyTapService&) = delete;

  void setPassOn(std::function<void(uint32_t, uint64_t)> passOn) { passOn_ = std::move(passOn); }

  bool start(const std::string& threadName, std::function<bool(const KeyEvent&)> handle) override;
  void reenable() override {}
  void stop() override;
  void setInterest(const std::vector<std::pair<int64_t, uint64_t>>& chords) override;

  void lift(uint32_t keycode, uint64_t flags) override;
  // KDE matches shortcuts by keysym and modifier state, so typed text could make any of them.
  void liftAll() override;
  void restore() override;
  std::set<uint32_t> plainKeycodes() override { return {}; }

  struct Listener;

 private:
  struct Chord {
    int64_t virtualKey;
    uint64_t flags;
    uint32_t keycode;
    int qtKey;  // with modifiers
  };
  void applyLocked();
  bool setShortcut(const std::string& action, int key);

  const linux_x11::KeyTable& keys_;
  std::function<void(uint32_t, uint64_t)> passOn_;
  std::mutex mutex_;
  bool running_ = false;
  std::map<std::string, Chord> wanted_;  // by action name
  std::set<std::string> registered_;
  std::set<std::string> lifted_;
  std::shared_ptr<Listener> listener_;
};

}  // namespace vantrel::platform::linux_wayland
