#include "hotkeys/key_tap.h"

#include <unordered_set>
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
  state_->service.setInterest(*chords());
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
  // Everything is built before the lock is taken: the tap thread waits on it for every bound
  // key-down, and the keyboard with it.
  auto unique = std::make_shared<const Chords>(uniqueChords(bindings));
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    std::swap(state_->bindings, bindings);
    state_->chords = unique;
  }
  // The old table is freed here, outside the lock.
  state_->service.setInterest(*unique);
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

KeyTap::Chords KeyTap::uniqueChords(const std::vector<Binding>& bindings) {
  struct ChordHash {
    size_t operator()(const std::pair<int64_t, uint64_t>& chord) const {
      const std::hash<uint64_t> hash;
      return hash(static_cast<uint64_t>(chord.first)) ^ (hash(chord.second) * 0x9E3779B97F4A7C15);
    }
  };
  Chords result;
  std::unordered_set<std::pair<int64_t, uint64_t>, ChordHash> seen;
  seen.reserve(bindings.size());
  for (const auto& entry : bindings) {
    std::pair<int64_t, uint64_t> chord{entry.key, entry.flags};
    if (seen.insert(chord).second) result.push_back(chord);
  }
  return result;
}

std::shared_ptr<const KeyTap::Chords> KeyTap::chords() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->chords;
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
