// The clipboard under Wayland through zwlr_data_control_v1, which lets a client without a
// window or the keyboard focus watch the selection, read it and set it.
//
// The connection is its own, dispatched on a thread of its own ("vantrel.clipboard"). Each new
// selection made by another client counts as one change; the offer's MIME types are its types,
// so marker types (for example a password manager's hint) are seen without reading the text.
// The text is read only when asked for, through a pipe, up to the size asked for.
//
// Where the compositor offers version 2 of the protocol, the primary selection is watched too,
// and lent for one paste from it (terminals of the xterm kind paste only PRIMARY from the
// keyboard; Xwayland hands the primary selection on to X clients as PRIMARY).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/paste_chord.h"
#include "platform/platform.h"

struct zwlr_data_control_source_v1;

namespace vantrel::platform::linux_wayland {

class DataControlPasteboard : public Pasteboard, public linux_x11::PrimaryLender {
 public:
  DataControlPasteboard();
  ~DataControlPasteboard() override;
  DataControlPasteboard(const DataControlPasteboard&) = delete;
  DataControlPasteboard& operator=(const DataControlPasteboard&) = delete;

  // Whether the compositor offered data control and the watch runs.
  bool available() const;

  int64_t changeCount() override;
  std::optional<std::vector<std::string>> types() override;
  // The text of the first text type offered; none when there is none, the owner does not answer
  // in time, or it sends what is not UTF-8; too long beyond `maxBytes`, not read further.
  PasteboardText string(size_t maxBytes) override;
  // Sets the selection to `text`, offered as UTF-8 text under the usual text types.
  void setString(const std::string& text) override;
  // True once a client has asked this process for the text of the write at `count`.
  bool waitUntilRead(int64_t count, double seconds) override;

  // Sets the selection to `text` without counting a change: the shell's own passing use of the
  // clipboard, which no watcher reports.
  void setStringQuietly(const std::string& text);
  // True once a client has asked for the text of the last write, within `seconds`.
  bool waitUntilServed(double seconds);

  // The clipboard's text serves as the primary selection, what that held before kept; false,
  // with the primary selection untouched, where the compositor has no primary selection for
  // this process (data control before version 2, or one that ignores it), the clipboard holds
  // no text, or the primary selection's text could not be read. Off the clipboard thread.
  bool lendPrimary(uint64_t reader) override;
  // True once a client asked for the lent text, within `seconds`.
  bool waitPrimaryRead(double seconds) override;
  // The primary selection holds what it held before the lending again (nothing, when it held
  // nothing), unless another client took it meanwhile.
  void returnPrimary() override;

  struct State;

 private:
  enum class Which { clipboard, primary };
  // The text of the selection `which`, as `string` reads it.
  PasteboardText readText(Which which, size_t maxBytes);
  // Puts `text` on the clipboard (the state's lock held).
  void offer(const std::string& text);
  // Makes `text` the primary selection and returns its source (the state's lock held).
  zwlr_data_control_source_v1* offerPrimary(const std::string& text);
  // Returns once the compositor has handled what was sent so far (at most a second).
  void settle();

  std::shared_ptr<State> state_;
};

}  // namespace vantrel::platform::linux_wayland
