#include "hotkeys/key_tap.h"

#include <algorithm>
#include <utility>

namespace vantrel {

KeyTap::KeyTap(platform::KeyTapService& service, platform::MainQueue& mainQueue,
               std::function<void(uint32_t)> onPress)
    : state_(std::make_shared<State>(service, mainQueue, std::move(onPress))) {}

bool KeyTap::start() {
  if (state_->running) return true;
  // Marked running before the hook exists, so that a disabled hook is re-armed from its first
  // event on.
  state_->running = true;
  std::shared_ptr<State> state = state_;
  bool started = state_->service.start(
      "vantrel.keytap", [state](const platform::KeyEvent& event) { return state->handle(event); });
  if (!started) {
    state_->running = false;
    return false;
  }
  // A fresh hook learns the table it must see.
  state_->service.setInterest(chords());
  return true;
}

void KeyTap::stop() {
  if (!state_->running) return;
  state_->running = false;
  state_->service.stop();
}

bool KeyTap::running() const {
  return state_->running;
}

void KeyTap::set(std::vector<Binding> bindings) {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->bindings = std::move(bindings);
  }
  state_->service.setInterest(chords());
}

void KeyTap::setPaused(bool paused) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->paused = paused;
}

std::optional<KeyTap::Binding> KeyTap::binding(uint32_t id) const {
  std::lock_guard<std::mutex> guard(state_->lock);
  for (const auto& entry : state_->bindings) {
    if (entry.id == id) return entry;
  }
  return std::nullopt;
}

bool KeyTap::handle(const platform::KeyEvent& event) {
  return state_->handle(event);
}

std::vector<std::pair<int64_t, uint64_t>> KeyTap::chords() const {
  std::vector<std::pair<int64_t, uint64_t>> result;
  std::lock_guard<std::mutex> guard(state_->lock);
  for (const auto& entry : state_->bindings) {
    std::pair<int64_t, uint64_t> chord{entry.key, entry.flags};
    if (std::find(result.begin(), result.end(), chord) == result.end()) result.push_back(chord);
  }
  return result;
}

bool KeyTap::State::handle(const platform::KeyEvent& event) {
  if (event.type == platform::KeyEvent::Type::disabled) {
    if (running) service.reenable();
    return false;
  }
  if (event.type != platform::KeyEvent::Type::keyDown) return false;
  if (event.userData == mark) return false;

  const uint64_t flags = event.flags & platform::kModifierMask;
  std::optional<uint32_t> id;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (paused) return false;
    for (const auto& entry : bindings) {
      if (entry.key == event.keyCode && entry.flags == flags) {
        id = entry.id;
        break;
      }
    }
  }
  if (!id) return false;
  // A held key is reported once; its repeats are swallowed too.
  if (!event.autorepeat) {
    mainQueue.post([callback = onPress, pressed = *id] { callback(pressed); });
  }
  return true;
}

}  // namespace vantrel
