#include "platform/linux/x11/marker_registry.h"

#include <algorithm>

namespace vantrel::platform::linux_x11 {

void MarkerRegistry::setGrabbed(std::vector<std::pair<unsigned, unsigned>> chords) {
  std::lock_guard<std::mutex> guard(mutex_);
  grabbed_ = std::move(chords);
}

void MarkerRegistry::willSend(unsigned keycode, unsigned state, int64_t marker) {
  if (marker == 0) return;
  const auto now = Clock::now();
  std::lock_guard<std::mutex> guard(mutex_);
  dropExpired(now);
  const std::pair<unsigned, unsigned> chord{keycode, state};
  if (std::find(grabbed_.begin(), grabbed_.end(), chord) == grabbed_.end()) return;
  entries_.push_back({keycode, state, marker, now + kLifetime});
}

int64_t MarkerRegistry::claim(unsigned keycode, unsigned state) {
  const auto now = Clock::now();
  std::lock_guard<std::mutex> guard(mutex_);
  dropExpired(now);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return entry.keycode == keycode && entry.state == state;
  });
  if (it == entries_.end()) return 0;
  const int64_t marker = it->marker;
  entries_.erase(it);
  return marker;
}

void MarkerRegistry::dropExpired(Clock::time_point now) {
  while (!entries_.empty() && entries_.front().expires <= now) entries_.pop_front();
}

}  // namespace vantrel::platform::linux_x11
