// Exact typing of text through XTest, one keysym per code point:
// - characters on the keyboard mapping are typed with their key, with Shift for the second level;
// - the others are put on spare keycodes (those with no symbols), two levels each. The spare
//   keycodes are split into two halves used in turn; all of a run's missing keysyms go onto one
//   half in a single mapping change, so a shot changes the mapping as few times as possible;
// - a toolkit may translate a keycode with the mapping of the moment it reads the event, not of
//   the moment it was sent. So before a half is given new keysyms, a _NET_WM_PING round trip to
//   the focused window confirms that its earlier keys were read (a window that does not answer
//   pings gets a fixed pause instead), and the mapping is restored only once the whole shot was
//   read. Caps Lock is off while typing.
//
// What it changes is on the connection's journal before the first change (see x11_key_poster.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/linux/marker_registry.h"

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
