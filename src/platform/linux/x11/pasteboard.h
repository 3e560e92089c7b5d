// The clipboard: the X CLIPBOARD selection.
//
// The change count is a counter of this process, raised by every new owner of the selection that
// the X server reports (XFixes selection notices, handled on the main loop) and by the shell's own
// writes, which raise it at once. Ownership taken by one of this process's own windows (the shell's
// writes, a copy inside its own page) is not counted from the notice.
//
// Reading asks the owner for the TARGETS and UTF-8 text of the selection on a private connection
// and waits a bounded time for each answer. Reads run off the main loop (the main loop, and with
// it GTK, answers for this process's own selections meanwhile); a read stops at the size asked
// for, and text read after the owner changed since its types were read is dropped.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11/x11_paste_chord.h"
#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxPasteboard : public Pasteboard, public PrimaryLender {
 public:
  explicit LinuxPasteboard(GdkDisplay* display);
  ~LinuxPasteboard() override;
  LinuxPasteboard(const LinuxPasteboard&) = delete;
  LinuxPasteboard& operator=(const LinuxPasteboard&) = delete;

  int64_t changeCount() override;
  // The atom names of the owner's TARGETS; empty when there is no owner, none when the owner
  // refuses, does not answer in time, or answers with what is not a list of atoms.
  std::optional<std::vector<std::string>> types() override;
  // The owner's UTF8_STRING (or "text/plain;charset=utf-8") text; none when it offers none, does
  // not answer in time, sends what is not UTF-8, or the owner changed since `types`; too long
  // beyond `maxBytes`, without reading further.
  PasteboardText string(size_t maxBytes) override;
  // Takes the selection and serves `text` whole as UTF8_STRING, STRING, TEXT and the text/plain
  // types for as long as this process owns it.
  void setString(const std::string& text) override;
  // True once an application has been served the text of the write at `count`.
  bool waitUntilRead(int64_t count, double seconds) override;

  // PRIMARY lent to a paste from it (x11_paste_chord.h). While lent, PRIMARY serves the
  // clipboard's text; a paste served it has read the clipboard write the text came from
  // (`waitUntilRead`). Afterwards the text PRIMARY held before is served again, by this process.
  bool lendPrimary(uint64_t reader) override;
  bool waitPrimaryRead(double seconds) override;
  void returnPrimary() override;

 private:
  struct Selection;
  std::unique_ptr<Selection> selection_;
};

}  // namespace vantrel::platform::linux_x11
