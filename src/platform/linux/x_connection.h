// A connection of the shell's own to the X server, closed when its owner goes.
//
// Parts that must not share the toolkit's connection (the key tap and the key poster on their own
// threads, the clipboard reader, the accessibility thread) each open one. A watched connection
// counts its X errors instead of handing them to the toolkit (see `watchErrors`); the first one
// must be opened on the main thread.
#pragma once

#include <cstddef>
#include <string>

// Xlib's types, declared here so that this header does not pull in Xlib's macros.
typedef struct _XDisplay Display;
typedef unsigned long Atom;
typedef union _XEvent XEvent;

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
  // Reads and drops every event that came to this connection, for a connection that reads no
  // events of its own: the server sends every client its mapping notices, which would otherwise
  // pile up in the connection's queue. Returns how many there were.
  size_t discardEvents();

 private:
  Display* display_ = nullptr;
  bool watched_ = false;
};

// The keyboard and modifier mapping notices of one connection, taken a burst at a time.
//
// Another client that remaps keys per character (a typing tool) sends every client several
// notices per character. Refreshing Xlib's copy of the mapping for each one costs a round trip
// each; a burst noted here is refreshed once, over the union of the keycodes it names.
class MappingNotices {
 public:
  // What a flushed burst changed.
  enum Changed : unsigned { none = 0, keyboard = 1, modifiers = 2 };

  // Notes `event` when it is a mapping notice; false for any other event.
  bool note(const XEvent& event);
  // Refreshes Xlib's mapping once for what `which` selects of everything noted since the last
  // flush; the rest stays noted. Returns what was refreshed.
  unsigned flush(unsigned which = keyboard | modifiers);
  // What is noted and not yet refreshed.
  unsigned pending() const { return changed_; }
  // The notices noted since the last flush that refreshed anything.
  size_t count() const { return count_; }

 private:
  Display* display_ = nullptr;
  unsigned changed_ = none;
  size_t count_ = 0;
  int first_ = 0;
  int last_ = 0;
};

}  // namespace vantrel::platform::linux_x11
