#include "platform/linux/x11/repeat_watch.h"

namespace vantrel::platform::linux_x11 {

RepeatWatch::Press RepeatWatch::grabbedPress(unsigned keycode) {
  Press press;
  if (keycode >= kKeycodes) return press;  // not an X keycode
  if (!watching_) {
    reset();
    watching_ = true;
    press.startWatching = true;
  } else {
    press.repeat = down_[keycode] && !fresh_[keycode];
  }
  down_[keycode] = true;
  fresh_[keycode] = false;
  if (!grabbed_[keycode]) {
    grabbed_[keycode] = true;
    ++grabbedCount_;
  }
  return press;
}

bool RepeatWatch::raw(unsigned keycode, bool down) {
  if (!watching_ || keycode >= kKeycodes) return false;
  down_[keycode] = down;
  fresh_[keycode] = down;
  if (down || !grabbed_[keycode]) return false;
  grabbed_[keycode] = false;
  if (--grabbedCount_ > 0) return false;
  reset();
  return true;
}

void RepeatWatch::reset() {
  watching_ = false;
  down_.fill(false);
  fresh_.fill(false);
  grabbed_.fill(false);
  grabbedCount_ = 0;
}

}  // namespace vantrel::platform::linux_x11
