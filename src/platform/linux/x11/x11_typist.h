// Exact typing of text through XTest, one keysym per code point:
// - characters on the keyboard mapping are typed with their key, with Shift for the second level;
// - the others are put on spare keycodes (those with no symbols), on every group and level of
//   each (spare_keys.h): all of a shot's missing keysyms go on in one mapping change when they
//   fit, and stay there for the next shots; the poster empties them after an idle time and as
//   the process ends. A shot with more of them than there are places changes the mapping once
//   per segment;
// - a toolkit may translate a keycode with the mapping of the moment it reads the event, not of
//   the moment it was sent. So after a mapping change a _NET_WM_PING round trip to the focused
//   window confirms that it took in the change before the first key that needs it, and before
//   places are given new keysyms another confirms that their earlier keys were read (a window
//   that does not answer pings gets a fixed pause instead). Caps Lock is off while typing, and a
//   group other than the keyboard's is locked only for the keys of that group.
//
// What it changes is on the connection's journal before the first change (see x11_key_poster.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/linux/x11/marker_registry.h"

namespace vantrel::platform::linux_x11 {

struct XTestConnection;

class X11Typist {
 public:
  // `x`, `markers` and `abandon` outlive the typist.
  X11Typist(XTestConnection& x, MarkerRegistry& markers, const std::atomic<bool>& abandon);

  // Types all of `text` with keys marked `userData`, with no modifier held, and puts back what it
  // changed; stops before the next key once `abandon` is set. False when some characters could
  // not be typed or the typing was abandoned. The caller holds the connection for the whole time.
  bool type(const std::u16string& text, int64_t userData);

 private:
  XTestConnection& x_;
  MarkerRegistry& markers_;
  const std::atomic<bool>& abandon_;
};

}  // namespace vantrel::platform::linux_x11
