// The input methods (ibus, fcitx5) between typed keys and the application in front.
//
// An input method engine that composes text turns keys into its own characters: with a Hangul
// engine in Hangul mode, typed Latin letters become jamo. Before it types, the typist takes an
// `InputMethodPause`, which gets its keys past the engine without changing the user's mode:
// - fcitx5: the focused input context is switched off through fcitx5's controller on the session
//   bus for the time of the text, and switched on again afterwards with the input method it had;
// - ibus: an input context can be switched only by the application that owns it, and a new engine
//   starts in its own initial mode, so nothing is switched. The Hangul engine reads a key by its
//   position on a US keyboard (its keycode), and a keycode that has no place there passes it
//   unchanged: every character is typed on a spare keycode. An ibus engine not known to pass
//   such keys makes the text unfit for typing, and it is pasted instead.
// Keys make a round trip through a running input method, which may hand them back to be looked
// up by their keycode again, and an input method server keeps its own copy of the keyboard
// mapping: a changed mapping gets time to reach it, and a spare keycode keeps its keysym a while
// after its keys were read.
// Where keys cannot get past a composing input method in the order sent, the text is pasted too:
// - GTK 4's ibus module reorders quickly typed keys the engine does not take (Latin mode);
// - Chromium loses the first key the ibus engine hands back (Hangul mode) and holds back the
//   last;
// - an application without a toolkit module that names an XIM server reaches the input method
//   through XIM, whose servers lose or hold back keys on changed keycodes.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/glib_support.h"

namespace vantrel::platform::linux_x11 {

// ---- Pure parts ------------------------------------------------------------------------------

// How typed keys get past one ibus engine.
enum class IbusEngineKind {
  passesKeys,     // a keyboard layout: keys reach the application as they are
  readsKeycodes,  // composes by key position: keys on spare keycodes pass it
  composes,       // may change any key: typing is not exact
};
IbusEngineKind ibusEngineKind(const std::string& engineName);

// The file in which ibus-daemon publishes its address, as ibus's own clients find it: named by
// the machine id and the display (WAYLAND_DISPLAY before DISPLAY) under the configuration home.
std::string ibusAddressFile(const std::string& configHome, const std::string& machineId,
                            const std::string& waylandDisplay, const std::string& display);

// What such a file says: the bus address and the daemon's process id (0 when not given).
struct IbusAddress {
  std::string address;
  long pid = 0;
};
std::optional<IbusAddress> parseIbusAddressFile(const std::string& text);

// The toolkit whose input method module a process uses, from its memory map (the text of
// /proc/PID/maps); `x11` for none, where the input method is reached through XIM.
enum class Toolkit { gtk4, gtk3, qt, chromium, x11 };
Toolkit toolkitOf(const std::string& maps);

// Whether a process's environment (the text of /proc/PID/environ) names an XIM server.
bool usesXim(const std::string& environ);

// fcitx5's controller state of the focused input context.
enum class FcitxState { noFocus = 0, inactive = 1, active = 2 };

// ---- The session's input methods -------------------------------------------------------------

// What the input methods ask of one typed text.
struct InputMethodNeeds {
  // Why the text cannot be typed exactly; none when it can.
  std::optional<std::string> obstacle;
  // Every character goes on a spare keycode (see above).
  bool offKeyboard = false;
  // How long keys the application has read may take to come back from the input method: a key
  // it passes on is looked up again by its keycode (GTK 4), so a spare keycode keeps its
  // keysym that much longer.
  std::chrono::milliseconds afterRead{0};
  // The typist returns only once the application has read every key.
  bool settle = false;
};

class InputMethods;

// Holds the focused input context's composing off while it lives; puts back exactly the input
// method that was on when it ends, however the typing ended.
class InputMethodPause {
 public:
  InputMethodPause(InputMethodPause&& other) noexcept;
  InputMethodPause& operator=(InputMethodPause&&) = delete;
  InputMethodPause(const InputMethodPause&) = delete;
  InputMethodPause& operator=(const InputMethodPause&) = delete;
  ~InputMethodPause();

  const InputMethodNeeds& needs() const { return needs_; }

 private:
  friend class InputMethods;
  InputMethodPause(InputMethods* owner, InputMethodNeeds needs, std::string fcitxRestore)
      : owner_(owner), needs_(std::move(needs)), fcitxRestore_(std::move(fcitxRestore)) {}

  InputMethods* owner_;
  InputMethodNeeds needs_;
  // The fcitx5 input method to put back; empty when fcitx5 was not switched off.
  std::string fcitxRestore_;
};

// Any thread; one call at a time is served, others wait.
class InputMethods {
 public:
  // The one instance of the process.
  static InputMethods& session();

  InputMethods() = default;
  InputMethods(const InputMethods&) = delete;
  InputMethods& operator=(const InputMethods&) = delete;

  // What typing a text into the focused window, of process `focusedPid` (0: not known), needs,
  // as things stand now; changes nothing.
  InputMethodNeeds needs(long focusedPid);
  // Switches composing off where it has to for a typed text (see above). What `needs` learnt
  // of the input methods moments before (the same shot asked) is taken rather than asked again.
  InputMethodPause pause();

 private:
  friend class InputMethodPause;
  InputMethodNeeds ibusNeeds();
  // The fcitx5 input method now on, when fcitx5 runs and composes for the focused window.
  // `runs` is set when fcitx5 answers.
  std::optional<std::string> fcitxActiveMethod(std::string& failure, bool& runs);
  void resume(const std::string& fcitxMethod);

  // A call of fcitx5's controller; on failure, none, and `failure` says why unless fcitx5 does
  // not run.
  GVariant* fcitxCall(const char* method, GVariant* parameters, const char* replyType,
                      std::string* failure);
  GDBusConnection* ibusBus();

  // What the last `needs` learnt of the input methods, for the `pause` that follows it.
  struct Answers {
    std::chrono::steady_clock::time_point at;
    InputMethodNeeds ibus;
    bool ibusRuns = false;
    std::optional<std::string> fcitx;
    bool fcitxRuns = false;
  };

  std::mutex mutex_;
  std::optional<Answers> answers_;
  GObjectPtr<GDBusConnection> session_;
  bool sessionTried_ = false;
  GObjectPtr<GDBusConnection> ibus_;
  std::string ibusAddress_;
};

}  // namespace vantrel::platform::linux_x11
