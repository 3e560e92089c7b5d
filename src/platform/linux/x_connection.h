// A connection of the shell's own to the X server, closed when its owner goes.
//
// Parts that must not share the toolkit's connection (the key tap and the key poster on their own
// threads, the clipboard reader, the accessibility thread) each open one. A watched connection
// counts its X errors instead of handing them to the toolkit (see `watchErrors`); the first one
// must be opened on the main thread.
#pragma once

#include <string>

// Xlib's types, declared here so that this header does not pull in Xlib's macros.
typedef struct _XDisplay Display;
typedef unsigned long Atom;

namespace vantrel::platform::linux_x11 {

class XConnection {
 public:
  enum class Errors { watched, unwatched };

  XConnection() = default;
  // Opens the display named `name` (empty: the one $DISPLAY names); check with `open()`.
  explicit XConnection(const std::string& name, Errors errors = Errors::watched);
  ~XConnection();
  XConnection(XConnection&& other) noexcept;
  XConnection& operator=(XConnection&& other) noexcept;
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  bool open() const { return display_ != nullptr; }
  Display* get() const { return display_; }
  operator Display*() const { return display_; }  // NOLINT: stands in for the raw connection

  // The server's atom for `name`, created when missing.
  Atom atom(const char* name) const;
  // X errors reported on this connection since it opened; 0 when unwatched.
  unsigned long errors() const;
  // Closes the connection now.
  void close();

 private:
  Display* display_ = nullptr;
  bool watched_ = false;
};

}  // namespace vantrel::platform::linux_x11
