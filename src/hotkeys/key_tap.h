// The global hotkey tap: watches every key-down of the session on the key-tap service's own
// thread, swallows those that match a binding and hands the binding's id to the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vantrel {

class KeyTap {
 public:
  // One hotkey: the page's id, a virtual key code and the exact set of modifiers (a subset of
  // Shift, Control, Option and Command) that must be held.
  struct Binding {
    uint32_t id = 0;
    int64_t key = 0;
    uint64_t flags = 0;
    bool operator==(const Binding&) const = default;
  };

  // Carried in the user-data field of every key event the shell posts itself; such events always
  // pass the tap.
  static constexpr int64_t mark = 0x56414E5452454C21;

  // `onPress` always runs on the main thread, through `mainQueue`.
  KeyTap(platform::KeyTapService& service, platform::MainQueue& mainQueue,
         std::function<void(uint32_t)> onPress);
  KeyTap(const KeyTap&) = delete;
  KeyTap& operator=(const KeyTap&) = delete;

  // Main thread. True when the tap runs afterwards (already running counts), false when the
  // system refused it.
  bool start();
  // Main thread. Ends the tap; does nothing when it is not running.
  void stop();
  // Main thread.
  bool running() const;

  // Any thread. Replaces the whole table in one step.
  void set(std::vector<Binding> bindings);
  // Any thread. While paused every key passes.
  void setPaused(bool paused);
  // Any thread. The first binding with `id`.
  std::optional<Binding> binding(uint32_t id) const;

  // Tap thread. Decides one event; true means swallow it.
  bool handle(const platform::KeyEvent& event);

  using Chords = std::vector<std::pair<int64_t, uint64_t>>;
  // The chords (key and modifiers) of `bindings`, each once, in the order of their first
  // binding; linear in the table's size.
  static Chords uniqueChords(const std::vector<Binding>& bindings);

 private:
  // What the tap thread touches. The service's handler owns it too, so a hook that outlives its
  // KeyTap (dropping a KeyTap does not stop its hook) still finds it.
  struct State {
    State(platform::KeyTapService& s, platform::MainQueue& q, std::function<void(uint32_t)> f)
        : service(s), mainQueue(q), onPress(std::move(f)) {}
    bool handle(const platform::KeyEvent& event);

    platform::KeyTapService& service;
    platform::MainQueue& mainQueue;
    const std::function<void(uint32_t)> onPress;
    // Written on the main thread by start and stop, read by the tap thread to re-arm the tap.
    std::atomic<bool> running{false};
    // Guards `bindings` and `paused`; held only for the table walk, never while calling out.
    mutable std::mutex lock;
    std::vector<Binding> bindings;
    // The chords of `bindings`, each once, in table order; replaced together with the table.
    std::shared_ptr<const Chords> chords = std::make_shared<const Chords>();
    bool paused = false;
  };

  // The current table's chords.
  std::shared_ptr<const Chords> chords() const;

  std::shared_ptr<State> state_;
};

}  // namespace vantrel
