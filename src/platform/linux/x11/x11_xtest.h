// XTest keys on a connection of the shell's own, shared by the key poster and the typist: the
// connection with what it keeps between operations, the server's modifier mapping, and one
// operation's key sender with the modifier state it establishes and puts back.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/debug_log.h"
#include "platform/linux/key_table.h"
#include "platform/linux/x11/key_journal.h"
#include "platform/linux/x11/marker_registry.h"
#include "platform/linux/x_connection.h"

// Last: Xlib defines macros (Status, None, ...) that clash with names of the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace vantrel::platform::linux_x11 {

// The server's modifier mapping: which keys set which modifier bits.
class ModifierKeys {
 public:
  explicit ModifierKeys(Display* display) : map_(XGetModifierMapping(display)) {}
  ~ModifierKeys() {
    if (map_) XFreeModifiermap(map_);
  }
  ModifierKeys(const ModifierKeys&) = delete;
  ModifierKeys& operator=(const ModifierKeys&) = delete;

  // The modifier bits `keycode` sets; 0 for an ordinary key.
  unsigned bitsOf(unsigned keycode) const {
    unsigned bits = 0;
    for (int row = 0; map_ && row < 8; ++row) {
      for (int i = 0; i < map_->max_keypermod; ++i) {
        if (map_->modifiermap[row * map_->max_keypermod + i] == keycode) bits |= 1u << row;
      }
    }
    return bits;
  }
  // The first key that sets `bit`.
  std::optional<unsigned> keyFor(unsigned bit) const {
    for (int row = 0; map_ && row < 8; ++row) {
      if (bit != 1u << row) continue;
      for (int i = 0; i < map_->max_keypermod; ++i) {
        if (KeyCode keycode = map_->modifiermap[row * map_->max_keypermod + i]) return keycode;
      }
    }
    return std::nullopt;
  }
  // Every modifier key, each once.
  std::vector<unsigned> all() const {
    std::vector<unsigned> result;
    for (int row = 0; map_ && row < 8; ++row) {
      for (int i = 0; i < map_->max_keypermod; ++i) {
        const KeyCode keycode = map_->modifiermap[row * map_->max_keypermod + i];
        if (keycode != 0 && std::find(result.begin(), result.end(), keycode) == result.end()) {
          result.push_back(keycode);
        }
      }
    }
    return result;
  }

 private:
  XModifierKeymap* map_;
};

// A key type of four levels chosen by Shift and one other real modifier (not Lock or Control):
// level 2 with Shift, 3 with the other, 4 with both.
inline bool isFourLevelType(const XkbKeyTypeRec& type) {
  if (type.num_levels != 4 || type.map_count != 3 || type.preserve) return false;
  const unsigned other = type.mods.mask & ~static_cast<unsigned>(ShiftMask);
  if (!(type.mods.mask & ShiftMask) || other == 0 || (other & (other - 1)) != 0 ||
      (other & (LockMask | ControlMask))) {
    return false;
  }
  for (int i = 0; i < type.map_count; ++i) {
    const XkbKTMapEntryRec& entry = type.map[i];
    const unsigned mask = entry.mods.mask;
    const int level = mask == ShiftMask             ? 1
                      : mask == other               ? 2
                      : mask == (ShiftMask | other) ? 3
                                                    : 0;
    if (!entry.active || level == 0 || entry.level != level) return false;
  }
  return true;
}

// Keys held per kind of device: on the keyboards themselves, or through XTest by any client
// (XTest keys all come from the server's XTest devices).
struct DeviceKeys {
  std::array<bool, 256> keyboards{};
  std::array<bool, 256> xtest{};
};

DeviceKeys deviceKeys(Display* display, bool keyboards, bool xtest);

// The poster's connection and what it keeps between operations.
struct XTestConnection {
  XConnection display;
  Window root = 0;
  bool xtest = false;
  Atom wmProtocols = 0;
  Atom netWmPing = 0;
  Atom netActiveWindow = 0;
  std::optional<ModifierBits> bits;  // none until read, and again after the mapping changed
  // Modifier keys this poster holds from posted modifier key-downs.
  std::vector<unsigned> ownHeld;
  // Keys this poster pressed and has not let go of.
  std::array<bool, 256> down{};
  // What the journal file names now; empty when there is no file.
  std::unique_ptr<KeyJournal> journal;
  KeyJournalRecord written;
  // Tokens of our pings count up from here. Window managers ping with server timestamps, whose
  // answers reach every client listening on the root window: only answers to our own tokens
  // count.
  static constexpr uint32_t kFirstPing = 0x5654A000;
  uint32_t nextPing = kFirstPing;  // the last token sent
  uint32_t lastPong = 0;           // the latest of our tokens answered

  // Keysyms left on spare keycodes between shots, per keycode: entry group * levels + level
  // (0: nothing there). Emptied after an idle time and as the process ends.
  std::map<unsigned, std::vector<uint32_t>> spareCache;
  unsigned spareLevels = 2;
  // The ping sent after the last typed shot's keys, 0 when there is none: once answered, its
  // keys were read and the spare keycodes may change.
  uint32_t shotPing = 0;
  std::chrono::steady_clock::time_point shotPingAt{};
  std::chrono::steady_clock::time_point lastTyped{};

  // Mapping notices not yet acted on.
  MappingNotices notices;
  // The server's modifier mapping: none until read, and again after it changed.
  std::unique_ptr<ModifierKeys> modifierKeys;

  const ModifierBits& modifierBits() {
    if (!bits) bits = readModifierBits(display);
    return *bits;
  }
  const ModifierKeys& modifierMap() {
    if (!modifierKeys) modifierKeys = std::make_unique<ModifierKeys>(display);
    return *modifierKeys;
  }

  // Reads the events that came to this connection (mapping notices, pongs) and acts once on the
  // mapping notices among them.
  void drainEvents() {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      noteEvent(event);
    }
    applyNotices();
  }
  void noteEvent(XEvent& event) {
    if (event.type == ClientMessage && event.xclient.message_type == wmProtocols &&
        static_cast<Atom>(event.xclient.data.l[0]) == netWmPing) {
      const auto token = static_cast<uint32_t>(event.xclient.data.l[1]);
      if (token > kFirstPing && token <= nextPing) lastPong = std::max(lastPong, token);
      return;
    }
    notices.note(event);
  }
  void applyNotices() {
    if (!notices.pending()) return;
    if (notices.count() > 1) {
      debugLog("자판 배치 알림 " + std::to_string(notices.count()) + "건을 한 번에 반영");
    }
    if (notices.flush() & MappingNotices::modifiers) {
      bits.reset();
      modifierKeys.reset();
    }
  }

  // The modifier state the server has from held keys, in the four roles' bits.
  unsigned heldState() {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return 0;
    return state.base_mods & modifierBits().relevant();
  }

  // The focused toplevel, from the window manager.
  Window activeWindow() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window window = 0;
    if (XGetWindowProperty(display, root, netActiveWindow, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data && type == XA_WINDOW && format == 32 && count == 1) {
      window = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return window;
  }

  bool answersPing(Window window) {
    Atom* protocols = nullptr;
    int count = 0;
    bool found = false;
    if (XGetWMProtocols(display, window, &protocols, &count)) {
      found = std::find(protocols, protocols + count, netWmPing) != protocols + count;
      XFree(protocols);
    }
    return found;
  }

  // Before keys are pressed, Caps Lock is switched off or spare keycodes get keysyms: the
  // journal names them too.
  void note(const KeyJournalRecord& change) {
    if (!written.empty() && written.covers(change)) return;
    KeyJournalRecord next = written;
    next.merge(change);
    next.pid = getpid();
    journal->write(next);
    written = std::move(next);
  }

  // What the spare cache holds, as a journal names it.
  KeyJournalRecord cachedSpares() const {
    KeyJournalRecord record;
    for (const auto& [keycode, keysyms] : spareCache) {
      for (uint32_t keysym : keysyms) {
        if (keysym) record.spares[keycode].insert(keysym);
      }
    }
    return record;
  }

  // After an operation put back what it changed. The journal keeps naming the keys it named
  // (repair lets go only of keys the server shows held through XTest alone, so naming a key that
  // is up does no harm) and names the spare keycodes the cache holds: a chord then costs no
  // file write. `shutDown` puts back what it names and removes it.
  void settle() {
    KeyJournalRecord held = cachedSpares();
    held.keys = written.keys;
    for (unsigned keycode = 0; keycode < down.size(); ++keycode) {
      if (down[keycode]) held.keys.insert(keycode);
    }
    if (!written.empty() && !written.capsLockOff && written.group < 0 &&
        written.spares == held.spares && written.keys == held.keys) {
      return;
    }
    if (held.empty()) {
      if (!written.empty()) journal->remove();
      written = {};
      return;
    }
    held.pid = getpid();
    journal->write(held);
    written = std::move(held);
  }
};

// One operation's XTest keys, with the modifier state they are sent under and their marker.
class Sender {
 public:
  Sender(Display* display, MarkerRegistry& markers, int64_t marker, std::array<bool, 256>& down)
      : display_(display), markers_(markers), marker_(marker), down_(down) {}

  // Role bits held now, as far as this operation knows.
  unsigned state = 0;

  void press(unsigned keycode) {
    markers_.willSend(keycode, state, marker_);
    XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
    if (keycode < down_.size()) down_[keycode] = true;
    ++sent;
  }
  void release(unsigned keycode) {
    XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
    if (keycode < down_.size()) down_[keycode] = false;
    ++sent;
  }

  size_t sent = 0;

 private:
  Display* display_;
  MarkerRegistry& markers_;
  int64_t marker_;
  std::array<bool, 256>& down_;
};

// What was changed to give a posted event its own modifier state.
struct ModifierChange {
  std::vector<unsigned> released;  // modifier keys that were down and had to go up
  std::vector<unsigned> pressed;   // modifier keys pressed for the event
};

// Waits, for at most `bound`, until none of `keycodes` is down on the server. A key still held
// from the chord that started the shot (its release still on its way) would take the next
// press of the same key for a repeat, and that press would be lost. Returns how long it waited.
std::chrono::milliseconds awaitKeysUp(Display* display, const std::vector<unsigned>& keycodes,
                                      std::chrono::milliseconds bound);

// With debugging on, a log line "mark <what> <monotonic seconds>": where the poster starts on a
// chord or a text ("poster"), and once its keys were handed to the server ("chord", "typed").
void markSent(const char* what);

// Makes the held modifiers exactly `wanted` (role bits); every other modifier key that is down,
// except the lock keys, goes up.
ModifierChange establish(Display* display, Sender& sender, const ModifierKeys& keys,
                         const ModifierBits& bits, unsigned wanted);

// Undoes `establish`: lets go of what it pressed and presses again the released keys that are
// still held by a keyboard or by this poster.
void restore(Display* display, Sender& sender, const ModifierChange& change,
             const std::vector<unsigned>& ownHeld);

// Widens `changes` to cover the keysyms of `keycodes`: they go out in one request covering their
// range; the keys between them are sent as they are.
void extend(XkbMapChangesRec& changes, const std::vector<unsigned>& keycodes);

}  // namespace vantrel::platform::linux_x11
