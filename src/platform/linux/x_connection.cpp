#include "platform/linux/x_connection.h"

#include <algorithm>
#include <utility>

#include "platform/linux/key_table.h"

// Last: Xlib defines macros (Status, None, ...) that clash with names of the headers above.
#include <X11/Xlib.h>

namespace vantrel::platform::linux_x11 {

XConnection::XConnection(const std::string& name, Errors errors)
    : display_(XOpenDisplay(name.empty() ? nullptr : name.c_str())) {
  if (display_ && errors == Errors::watched) {
    watchErrors(display_);
    watched_ = true;
  }
}

XConnection::~XConnection() {
  close();
}

XConnection::XConnection(XConnection&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)),
      watched_(std::exchange(other.watched_, false)) {}

XConnection& XConnection::operator=(XConnection&& other) noexcept {
  if (this != &other) {
    close();
    display_ = std::exchange(other.display_, nullptr);
    watched_ = std::exchange(other.watched_, false);
  }
  return *this;
}

Atom XConnection::atom(const char* name) const {
  return display_ ? XInternAtom(display_, name, False) : 0;
}

unsigned long XConnection::errors() const {
  return watched_ ? errorCount(display_) : 0;
}

void XConnection::close() {
  if (!display_) return;
  if (watched_) unwatchErrors(display_);
  XCloseDisplay(display_);
  display_ = nullptr;
  watched_ = false;
}

size_t XConnection::discardEvents() {
  if (!display_) return 0;
  size_t count = 0;
  // Reads what has arrived without waiting for more.
  while (XEventsQueued(display_, QueuedAfterReading) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    ++count;
  }
  return count;
}

bool MappingNotices::note(const XEvent& event) {
  if (event.type != MappingNotify) return false;
  const XMappingEvent& notice = event.xmapping;
  display_ = notice.display;
  ++count_;
  if (notice.request == MappingModifier) {
    changed_ |= modifiers;
  } else if (notice.request == MappingKeyboard) {
    const int first = notice.first_keycode;
    const int last = first + std::max(notice.count, 1) - 1;
    if (!(changed_ & keyboard)) {
      first_ = first;
      last_ = last;
    } else {
      first_ = std::min(first_, first);
      last_ = std::max(last_, last);
    }
    changed_ |= keyboard;
  }
  return true;
}

unsigned MappingNotices::flush(unsigned which) {
  const unsigned changed = changed_ & which;
  changed_ &= ~which;
  if (changed) count_ = 0;
  if (!display_) return changed;
  XMappingEvent notice{};
  notice.type = MappingNotify;
  notice.display = display_;
  if (changed & keyboard) {
    notice.request = MappingKeyboard;
    notice.first_keycode = first_;
    notice.count = last_ - first_ + 1;
    XRefreshKeyboardMapping(&notice);
  }
  if (changed & modifiers) {
    notice.request = MappingModifier;
    XRefreshKeyboardMapping(&notice);
  }
  return changed;
}

}  // namespace vantrel::platform::linux_x11
