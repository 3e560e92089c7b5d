#include "platform/linux/x_connection.h"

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

}  // namespace vantrel::platform::linux_x11
