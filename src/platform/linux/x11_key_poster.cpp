#include "platform/linux/x11_key_poster.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/debug_log.h"
#include "platform/linux/key_journal.h"
#include "platform/linux/x_connection.h"

// Last: Xlib defines macros (Status, None, ...) that clash with names of the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vantrel::platform::linux_x11 {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a window that answers pings may take to read what was sent before the ping.
constexpr milliseconds kPingTimeout{1000};
// ... and how much longer per key event sent before it, up to a limit.
constexpr std::chrono::microseconds kPingTimeoutPerEvent{1000};
constexpr milliseconds kPingTimeoutCap{3000};
// The pause standing in for a ping to a window that does not answer pings.
constexpr milliseconds kPauseWithoutPing{150};
// Once a shot is abandoned, how long its keys sent so far still get to be read before the
// spare keycodes are emptied.
constexpr milliseconds kAbandonGrace{300};

// ---- Text to keysyms -------------------------------------------------------------------------

std::vector<char32_t> codePoints(const std::u16string& units) {
  std::vector<char32_t> result;
  result.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      result.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                       (static_cast<char32_t>(units[i + 1]) - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      result.push_back(0xFFFD);  // a lone surrogate
    } else {
      result.push_back(unit);
    }
  }
  return result;
}

// The keysym that types `c`: Latin-1 keysyms are their code points, every other character has
// the keysym 0x01000000 + its code point. Line breaks are Return; other control characters have
// no key and give NoSymbol.
KeySym keysymFor(char32_t c) {
  if (c == U'\n' || c == U'\r') return XK_Return;
  if (c == U'\t') return XK_Tab;
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  if (c < 0x100 || c > 0x10FFFF) return NoSymbol;
  return 0x01000000 + c;
}

// ---- Modifier keys ---------------------------------------------------------------------------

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

// Keys held per kind of device: on the keyboards themselves, or through XTest by any client
// (XTest keys all come from the server's XTest devices).
struct DeviceKeys {
  std::array<bool, 256> keyboards{};
  std::array<bool, 256> xtest{};
};

DeviceKeys deviceKeys(Display* display, bool keyboards, bool xtest) {
  DeviceKeys result;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; devices && i < count; ++i) {
    if (devices[i].use != XISlaveKeyboard) continue;
    const bool isXtest = std::strstr(devices[i].name, "XTEST") != nullptr;
    if (isXtest ? !xtest : !keyboards) continue;
    auto& held = isXtest ? result.xtest : result.keyboards;
    XDevice* device = XOpenDevice(display, devices[i].deviceid);
    if (!device) continue;
    if (XDeviceState* state = XQueryDeviceState(display, device)) {
      XInputClass* item = state->data;
      for (int c = 0; c < state->num_classes; ++c) {
        if (item->c_class == KeyClass) {
          const auto* keys = reinterpret_cast<const XKeyState*>(item);
          const int last = std::min<int>(keys->num_keys, 256);
          for (int keycode = 0; keycode < last; ++keycode) {
            if (keys->keys[keycode / 8] & (1 << (keycode % 8))) held[keycode] = true;
          }
        }
        item = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(item) + item->length);
      }
      XFreeDeviceState(state);
    }
    XCloseDevice(display, device);
  }
  if (devices) XIFreeDeviceInfo(devices);
  return result;
}

}  // namespace

// ---- The connection --------------------------------------------------------------------------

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
  uint32_t nextPing = 0x5654A000;  // tokens of our pings; far from a window manager's own

  const ModifierBits& modifierBits() {
    if (!bits) bits = readModifierBits(display);
    return *bits;
  }

  // Reads and forgets the events that came to this connection (mapping notices, pongs).
  void drainEvents() {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      noteEvent(event);
    }
  }
  void noteEvent(XEvent& event) {
    if (event.type != MappingNotify) return;
    XRefreshKeyboardMapping(&event.xmapping);
    if (event.xmapping.request == MappingModifier) bits.reset();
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

  // After an operation put back what it changed: the journal names only the keys still held,
  // and goes once none is.
  void settle() {
    KeyJournalRecord held;
    for (unsigned keycode = 0; keycode < down.size(); ++keycode) {
      if (down[keycode]) held.keys.insert(keycode);
    }
    if (held.empty()) {
      if (!written.empty()) journal->remove();
      written = {};
      return;
    }
    if (!written.capsLockOff && written.spares.empty() &&
        std::includes(written.keys.begin(), written.keys.end(), held.keys.begin(),
                      held.keys.end())) {
      return;
    }
    held.pid = getpid();
    journal->write(held);
    written = std::move(held);
  }
};

namespace {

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

// Makes the held modifiers exactly `wanted` (role bits); every other modifier key that is down,
// except the lock keys, goes up.
ModifierChange establish(Display* display, Sender& sender, const ModifierKeys& keys,
                         const ModifierBits& bits, unsigned wanted) {
  ModifierChange change;
  const unsigned locks = bits.capsLock | bits.numLock;
  char down[32] = {};
  XQueryKeymap(display, down);
  const DeviceKeys devices = deviceKeys(display, false, true);
  unsigned kept = 0;
  for (unsigned keycode : keys.all()) {
    const unsigned set = keys.bitsOf(keycode) & ~locks;
    if (set == 0) continue;
    if (!(down[keycode / 8] & (1 << (keycode % 8)))) {
      // Down for XTest only: a key that was pressed through XTest and let go of on the keyboard
      // itself. XTest would take a new press of it for a repeat and drop it; this release
      // reaches nobody, since the key is up for everyone else.
      if (devices.xtest[keycode]) sender.release(keycode);
      continue;
    }
    if (set & ~wanted) {
      sender.release(keycode);
      change.released.push_back(keycode);
    } else {
      kept |= set;
    }
  }
  sender.state = kept & bits.relevant();
  for (unsigned role : {bits.control, bits.super, bits.alt, bits.shift}) {
    if (!(wanted & role) || (kept & role)) continue;
    auto keycode = keys.keyFor(role);
    if (!keycode) continue;
    sender.press(*keycode);
    sender.state |= role;
    change.pressed.push_back(*keycode);
  }
  return change;
}

// Undoes `establish`: lets go of what it pressed and presses again the released keys that are
// still held by a keyboard or by this poster.
void restore(Display* display, Sender& sender, const ModifierChange& change,
             const std::vector<unsigned>& ownHeld) {
  for (auto it = change.pressed.rbegin(); it != change.pressed.rend(); ++it) {
    sender.release(*it);
  }
  if (change.released.empty()) return;
  const auto held = deviceKeys(display, true, false).keyboards;
  for (unsigned keycode : change.released) {
    const bool own = std::find(ownHeld.begin(), ownHeld.end(), keycode) != ownHeld.end();
    if (own || held[keycode]) sender.press(keycode);
  }
}

// ---- Typing ----------------------------------------------------------------------------------

// How one character is typed: a key, with or without Shift.
struct Stroke {
  unsigned keycode = 0;
  bool shift = false;
  int segment = -1;  // the remap it needs, or -1 for a key of the keyboard mapping
};

// A set of keysyms put on one half of the spare keycodes at once.
struct Segment {
  int half = 0;
  std::vector<KeySym> keysyms;  // slot i: keycode half[i / 2], level i % 2
};

class Typist {
 public:
  Typist(XTestConnection& x, Sender& sender, XkbDescPtr xkb, unsigned group,
         std::optional<unsigned> shiftKey, unsigned shiftBit, const std::atomic<bool>& abandon)
      : x_(x),
        sender_(sender),
        xkb_(xkb),
        group_(group),
        shiftKey_(shiftKey),
        shiftBit_(shiftBit),
        abandon_(abandon) {}

  // Plans the strokes of `keysyms`; false when some of them cannot be typed at all.
  bool plan(const std::vector<KeySym>& keysyms);
  // What the planned strokes may press and put on spare keycodes.
  KeyJournalRecord changes() const;
  // Types the planned strokes; stops before the next key once `abandon` is set. Returns how many
  // strokes were typed.
  size_t type();

 private:
  // A ping sent after some keys: the window has read them once it answers.
  struct Ping {
    uint32_t token = 0;
    size_t eventsBefore = 0;
    bool sent = false;  // false: the window does not answer pings
  };

  void readKeyboardMapping();
  bool hasSymbols(unsigned keycode) const;
  void assign(const Segment& segment);
  void send(XkbMapChangesRec& changes);
  void clearSpares();
  Ping ping();
  // Returns once the keys sent before `ping` were read, or a time-out passed.
  void await(const Ping& ping);
  void setShift(bool down);

  XTestConnection& x_;
  Sender& sender_;
  XkbDescPtr xkb_;
  unsigned group_;
  std::optional<unsigned> shiftKey_;
  unsigned shiftBit_;
  const std::atomic<bool>& abandon_;
  bool shift_ = false;

  std::unordered_map<KeySym, Stroke> onKeyboard_;
  std::array<std::vector<unsigned>, 2> halves_;
  std::vector<Stroke> strokes_;
  std::vector<Segment> segments_;
  std::vector<unsigned> touched_;
  // Per half, the ping sent after the keys of the last segment it carried.
  std::array<std::optional<Ping>, 2> afterHalf_;
  uint32_t lastPong_ = 0;
};

bool Typist::hasSymbols(unsigned keycode) const {
  const int count = XkbKeyNumSyms(xkb_, keycode);
  const KeySym* syms = XkbKeySymsPtr(xkb_, keycode);
  for (int i = 0; i < count; ++i) {
    if (syms[i] != NoSymbol) return true;
  }
  return false;
}

void Typist::readKeyboardMapping() {
  std::vector<unsigned> spares;
  for (int keycode = xkb_->min_key_code; keycode <= xkb_->max_key_code; ++keycode) {
    if (xkb_->map->modmap && xkb_->map->modmap[keycode] != 0) continue;
    if (!hasSymbols(keycode)) {
      spares.push_back(keycode);
      continue;
    }
    const int groups = XkbKeyNumGroups(xkb_, keycode);
    if (groups == 0) continue;
    const int group = group_ < static_cast<unsigned>(groups) ? static_cast<int>(group_) : 0;
    const XkbKeyTypePtr type = XkbKeyKeyType(xkb_, keycode, group);
    // Level 1 needs no modifier; level 2 is typed with Shift only if the key's type says so.
    int shiftLevel = -1;
    for (int i = 0; i < type->map_count; ++i) {
      const XkbKTMapEntryRec& entry = type->map[i];
      if (entry.active && entry.mods.mask == ShiftMask) shiftLevel = entry.level;
    }
    const int width = XkbKeyGroupWidth(xkb_, keycode, group);
    for (int level = 0; level < width && level < 2; ++level) {
      if (level == 1 && shiftLevel != 1) continue;
      const KeySym keysym = XkbKeySymEntry(xkb_, keycode, level, group);
      if (keysym == NoSymbol || onKeyboard_.count(keysym)) continue;
      onKeyboard_[keysym] = Stroke{static_cast<unsigned>(keycode), level == 1, -1};
    }
  }
  // Two halves used in turn.
  const size_t first = (spares.size() + 1) / 2;
  halves_[0].assign(spares.begin(), spares.begin() + static_cast<std::ptrdiff_t>(first));
  halves_[1].assign(spares.begin() + static_cast<std::ptrdiff_t>(first), spares.end());
}

bool Typist::plan(const std::vector<KeySym>& keysyms) {
  readKeyboardMapping();
  bool complete = true;
  for (KeySym keysym : keysyms) {
    if (auto it = onKeyboard_.find(keysym); it != onKeyboard_.end()) {
      strokes_.push_back(it->second);
      continue;
    }
    if (halves_[0].empty()) {
      complete = false;  // no spare keycode to put it on
      continue;
    }
    // On the current segment if it is there or fits, else on a new segment on the other half.
    Segment* segment = segments_.empty() ? nullptr : &segments_.back();
    size_t slot = 0;
    if (segment) {
      auto at = std::find(segment->keysyms.begin(), segment->keysyms.end(), keysym);
      slot = static_cast<size_t>(at - segment->keysyms.begin());
      if (at == segment->keysyms.end()) {
        if (segment->keysyms.size() < 2 * halves_[segment->half].size()) {
          segment->keysyms.push_back(keysym);
        } else {
          segment = nullptr;
        }
      }
    }
    if (!segment) {
      const int half = segments_.empty() || halves_[1].empty() ? 0 : 1 - segments_.back().half;
      segments_.push_back(Segment{half, {keysym}});
      segment = &segments_.back();
      slot = 0;
    }
    strokes_.push_back(Stroke{halves_[segment->half][slot / 2], slot % 2 == 1,
                              static_cast<int>(segments_.size()) - 1});
  }
  return complete;
}

KeyJournalRecord Typist::changes() const {
  KeyJournalRecord record;
  if (shiftKey_) record.keys.insert(*shiftKey_);
  for (const Stroke& stroke : strokes_) record.keys.insert(stroke.keycode);
  for (const Segment& segment : segments_) {
    const auto& keycodes = halves_[segment.half];
    for (size_t slot = 0; slot < segment.keysyms.size() && slot / 2 < keycodes.size(); ++slot) {
      record.spares[keycodes[slot / 2]].insert(static_cast<uint32_t>(segment.keysyms[slot]));
    }
  }
  return record;
}

void Typist::assign(const Segment& segment) {
  const auto& keycodes = halves_[segment.half];
  for (size_t i = 0; i < keycodes.size(); ++i) {
    const unsigned keycode = keycodes[i];
    const KeySym lower = 2 * i < segment.keysyms.size() ? segment.keysyms[2 * i] : NoSymbol;
    const KeySym upper = 2 * i + 1 < segment.keysyms.size() ? segment.keysyms[2 * i + 1] : NoSymbol;
    KeySym* syms = XkbResizeKeySyms(xkb_, static_cast<int>(keycode), 2);
    if (!syms) continue;
    XkbSymMapPtr map = &xkb_->map->key_sym_map[keycode];
    map->kt_index[0] = XkbTwoLevelIndex;
    map->group_info = XkbSetNumGroups(0, 1);
    map->width = 2;
    syms[0] = lower;
    syms[1] = upper;
    if (std::find(touched_.begin(), touched_.end(), keycode) == touched_.end()) {
      touched_.push_back(keycode);
    }
  }
}

void Typist::send(XkbMapChangesRec& changes) {
  if (changes.num_key_syms == 0) return;
  changes.changed = XkbKeySymsMask;
  XkbChangeMap(x_.display, xkb_, &changes);
}

// The keysyms of `keycodes` go out in one request covering their range; the keys between
// them are sent as they are.
void extend(XkbMapChangesRec& changes, const std::vector<unsigned>& keycodes) {
  for (unsigned keycode : keycodes) {
    if (changes.num_key_syms == 0) {
      changes.first_key_sym = static_cast<KeyCode>(keycode);
      changes.num_key_syms = 1;
      continue;
    }
    const unsigned first = changes.first_key_sym;
    const unsigned last = first + changes.num_key_syms - 1;
    const unsigned newFirst = std::min(first, keycode);
    const unsigned newLast = std::max(last, keycode);
    changes.first_key_sym = static_cast<KeyCode>(newFirst);
    changes.num_key_syms = static_cast<unsigned char>(newLast - newFirst + 1);
  }
}

void Typist::clearSpares() {
  if (touched_.empty()) return;
  for (unsigned keycode : touched_) {
    XkbResizeKeySyms(xkb_, static_cast<int>(keycode), 0);
    XkbSymMapPtr map = &xkb_->map->key_sym_map[keycode];
    map->group_info = XkbSetNumGroups(0, 0);
    map->width = 0;
  }
  XkbMapChangesRec changes{};
  extend(changes, touched_);
  send(changes);
}

Typist::Ping Typist::ping() {
  Ping next;
  next.eventsBefore = sender_.sent;
  const Window target = x_.activeWindow();
  next.sent = target && x_.answersPing(target);
  if (next.sent) {
    next.token = ++x_.nextPing;
    // The answer goes to the root window for its substructure listeners.
    XSelectInput(x_.display, x_.root, SubstructureNotifyMask);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = x_.wmProtocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(x_.netWmPing);
    event.xclient.data.l[1] = static_cast<long>(next.token);
    event.xclient.data.l[2] = static_cast<long>(target);
    XSendEvent(x_.display, target, False, NoEventMask, &event);
  }
  XFlush(x_.display);
  return next;
}

void Typist::await(const Ping& ping) {
  if (!ping.sent) {
    XSync(x_.display, False);
    std::this_thread::sleep_for(kPauseWithoutPing);
    return;
  }
  const auto waited = std::min<SteadyClock::duration>(
      kPingTimeout + kPingTimeoutPerEvent * static_cast<long>(ping.eventsBefore), kPingTimeoutCap);
  auto deadline = SteadyClock::now() + waited;
  bool abandoned = false;
  // Answers come in the order of the pings, so a later answer covers an earlier ping.
  while (lastPong_ < ping.token) {
    if (abandon_ && !abandoned) {
      abandoned = true;
      deadline = std::min(deadline, SteadyClock::now() + kAbandonGrace);
    }
    while (XPending(x_.display) > 0) {
      XEvent event;
      XNextEvent(x_.display, &event);
      if (event.type == ClientMessage && event.xclient.message_type == x_.wmProtocols &&
          static_cast<Atom>(event.xclient.data.l[0]) == x_.netWmPing) {
        lastPong_ = std::max(lastPong_, static_cast<uint32_t>(event.xclient.data.l[1]));
      } else {
        x_.noteEvent(event);
      }
    }
    if (lastPong_ >= ping.token) break;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) break;
    pollfd fd{ConnectionNumber(x_.display.get()), POLLIN, 0};
    // In slices, so that an abandoned shot shortens the wait.
    poll(&fd, 1, static_cast<int>(std::min<milliseconds::rep>(left.count() + 1, 50)));
  }
}

void Typist::setShift(bool down) {
  if (down == shift_ || !shiftKey_) return;
  if (down) {
    sender_.press(*shiftKey_);
    sender_.state |= shiftBit_;
  } else {
    sender_.release(*shiftKey_);
    sender_.state &= ~shiftBit_;
  }
  shift_ = down;
}

size_t Typist::type() {
  // The first segment, and the second when it has the other half, go out in one change.
  size_t applied = 0;
  XkbMapChangesRec changes{};
  while (applied < segments_.size() &&
         (applied == 0 || (applied == 1 && segments_[1].half != segments_[0].half))) {
    assign(segments_[applied]);
    extend(changes, halves_[segments_[applied].half]);
    ++applied;
  }
  send(changes);

  int current = -1;  // the segment whose keys were sent last
  size_t typed = 0;
  for (const Stroke& stroke : strokes_) {
    if (abandon_) break;
    if (stroke.segment >= 0 && stroke.segment != current) {
      if (current >= 0) afterHalf_[segments_[current].half] = ping();
      current = stroke.segment;
      if (static_cast<size_t>(current) >= applied) {
        // The half carries an earlier segment: its keys must have been read first.
        const Segment& segment = segments_[current];
        if (afterHalf_[segment.half]) await(*afterHalf_[segment.half]);
        if (abandon_) break;
        XkbMapChangesRec next{};
        assign(segment);
        extend(next, halves_[segment.half]);
        send(next);
        ++applied;
      }
    }
    setShift(stroke.shift);
    sender_.press(stroke.keycode);
    sender_.release(stroke.keycode);
    ++typed;
  }
  setShift(false);

  // The mapping stays until every key of the shot was read.
  if (!touched_.empty()) {
    await(ping());
    clearSpares();
  }
  XSelectInput(x_.display, x_.root, NoEventMask);
  XFlush(x_.display);
  return typed;
}

// ---- Repair ----------------------------------------------------------------------------------

// Puts back what `record` names and the server still shows (see key_journal.h); returns a
// description of what it did, empty when nothing was needed.
std::string repair(XTestConnection& x, const KeyJournalRecord& record) {
  Display* display = x.display;
  std::string done;
  if (!record.keys.empty()) {
    const DeviceKeys devices = deviceKeys(display, true, true);
    int released = 0;
    for (unsigned keycode : record.keys) {
      if (keycode >= devices.xtest.size() || !devices.xtest[keycode] ||
          devices.keyboards[keycode]) {
        continue;
      }
      XTestFakeKeyEvent(display, keycode, False, CurrentTime);
      if (keycode < x.down.size()) x.down[keycode] = false;
      ++released;
    }
    if (released) done += " 키 " + std::to_string(released) + "개 뗌";
  }
  if (!record.spares.empty()) {
    if (XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask,
                                   XkbUseCoreKbd)) {
      std::vector<unsigned> ours;
      for (const auto& [keycode, placed] : record.spares) {
        if (keycode < xkb->min_key_code || keycode > xkb->max_key_code) continue;
        if (xkb->map->modmap && xkb->map->modmap[keycode] != 0) continue;
        // The shape the poster gives a spare keycode: one group of two levels.
        if (XkbKeyNumGroups(xkb, keycode) != 1 || XkbKeyGroupWidth(xkb, keycode, 0) > 2 ||
            xkb->map->key_sym_map[keycode].kt_index[0] != XkbTwoLevelIndex) {
          continue;
        }
        const int count = XkbKeyNumSyms(xkb, keycode);
        const KeySym* syms = XkbKeySymsPtr(xkb, keycode);
        bool any = false;
        bool onlyOurs = true;
        for (int i = 0; i < count; ++i) {
          if (syms[i] == NoSymbol) continue;
          any = true;
          if (!placed.count(static_cast<uint32_t>(syms[i]))) onlyOurs = false;
        }
        if (any && onlyOurs) ours.push_back(keycode);
      }
      for (unsigned keycode : ours) {
        XkbResizeKeySyms(xkb, static_cast<int>(keycode), 0);
        XkbSymMapPtr map = &xkb->map->key_sym_map[keycode];
        map->group_info = XkbSetNumGroups(0, 0);
        map->width = 0;
      }
      if (!ours.empty()) {
        XkbMapChangesRec changes{};
        extend(changes, ours);
        changes.changed = XkbKeySymsMask;
        XkbChangeMap(display, xkb, &changes);
        done += " 빈 키 " + std::to_string(ours.size()) + "개 비움";
      }
      XkbFreeKeyboard(xkb, 0, True);
    }
  }
  if (record.capsLockOff) {
    const unsigned capsLock = x.modifierBits().capsLock;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success && !(state.locked_mods & capsLock)) {
      XkbLockModifiers(display, XkbUseCoreKbd, capsLock, capsLock);
      done += " Caps Lock 켬";
    }
  }
  XSync(display, False);
  return done;
}

}  // namespace

// ---- The poster ------------------------------------------------------------------------------

X11KeyPoster::X11KeyPoster(const KeyTable& keys, MarkerRegistry& markers)
    : keys_(keys), markers_(markers), x_(std::make_unique<XTestConnection>()) {
  x_->display = XConnection("");
  if (!x_->display.open()) return;
  x_->root = DefaultRootWindow(x_->display.get());
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  x_->xtest = XTestQueryExtension(x_->display, &event, &error, &major, &minor);
  int opcode = 0;
  if (XQueryExtension(x_->display, "XInputExtension", &opcode, &event, &error)) {
    int xiMajor = 2;
    int xiMinor = 2;
    XIQueryVersion(x_->display, &xiMajor, &xiMinor);
  }
  x_->wmProtocols = x_->display.atom("WM_PROTOCOLS");
  x_->netWmPing = x_->display.atom("_NET_WM_PING");
  x_->netActiveWindow = x_->display.atom("_NET_ACTIVE_WINDOW");
  x_->journal = std::make_unique<KeyJournal>(DisplayString(x_->display.get()));

  // A run of this program that was killed in the middle of a shot left its journal behind.
  if (auto left = x_->journal->read()) {
    // Another instance's, in use; or nothing to repair it with.
    if (KeyJournal::writerAlive(*left) || !x_->xtest) return;
    const std::string done = repair(*x_, *left);
    x_->journal->remove();
    debugLog("지난 실행이 남긴 키 되돌림:" + (done.empty() ? std::string(" 없음") : done));
  }
}

X11KeyPoster::~X11KeyPoster() = default;

void X11KeyPoster::shutDown(std::chrono::milliseconds bound) {
  abandon_ = true;
  std::unique_lock<std::timed_mutex> guard(mutex_, std::defer_lock);
  // A shot in progress stops at its next key and puts back what it changed.
  if (!guard.try_lock_for(bound)) {
    debugLog("키 보내기가 끝나지 않음 — 다음 시작에 되돌린다");
    return;
  }
  if (!x_->display || !x_->xtest) return;
  x_->drainEvents();
  if (x_->written.empty()) return;
  const std::string done = repair(*x_, x_->written);
  x_->ownHeld.clear();
  x_->journal->remove();
  x_->written = {};
  if (!done.empty()) debugLog("끝내며 되돌림:" + done);
}

uint64_t X11KeyPoster::modifierFlags() {
  std::lock_guard<std::timed_mutex> guard(mutex_);
  if (!x_->display) return 0;
  x_->drainEvents();
  XkbStateRec state{};
  if (XkbGetState(x_->display, XkbUseCoreKbd, &state) != Success) return 0;
  return x_->modifierBits().flags(state.base_mods);
}

bool X11KeyPoster::postKey(int64_t keyCode, bool down, uint64_t flags, int64_t userData,
                           const std::u16string& unicode) {
  std::lock_guard<std::timed_mutex> guard(mutex_);
  Display* display = x_->display;
  // Once the process is ending no key is sent.
  if (!display || !x_->xtest || abandon_) return false;
  x_->drainEvents();
  const ModifierBits bits = x_->modifierBits();
  Sender sender(display, markers_, userData, x_->down);

  // Typed text: all of it on the key-down.
  if (!unicode.empty()) {
    if (!down) return true;
    std::vector<KeySym> keysyms;
    for (char32_t c : codePoints(unicode)) {
      const KeySym keysym = keysymFor(c);
      if (keysym != NoSymbol) keysyms.push_back(keysym);
    }
    XkbDescPtr xkb =
        XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (!xkb) return false;
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    const ModifierKeys modifiers(display);
    const bool capsLocked = (state.locked_mods & bits.capsLock) != 0;
    Typist typist(*x_, sender, xkb, state.group, modifiers.keyFor(bits.shift), bits.shift,
                  abandon_);
    const bool complete = typist.plan(keysyms);
    if (!complete) debugLog("빈 키가 없어 일부 글자를 치지 못함");

    // Everything this may change is on record before the first change.
    KeyJournalRecord changes = typist.changes();
    for (unsigned keycode : modifiers.all()) changes.keys.insert(keycode);
    changes.capsLockOff = capsLocked;
    x_->note(changes);

    // No modifier and no Caps Lock while typing.
    const ModifierChange change = establish(display, sender, modifiers, bits, 0);
    if (capsLocked) XkbLockModifiers(display, XkbUseCoreKbd, bits.capsLock, 0);
    const size_t typed = typist.type();
    if (abandon_) {
      debugLog("끝내는 중 — 글자 " + std::to_string(typed) + "/" + std::to_string(keysyms.size()) +
               "개에서 그만 침");
    }

    if (capsLocked) XkbLockModifiers(display, XkbUseCoreKbd, bits.capsLock, bits.capsLock);
    restore(display, sender, change, x_->ownHeld);
    XFlush(display);
    XkbFreeKeyboard(xkb, 0, True);
    x_->settle();
    return complete && !abandon_;
  }

  const auto keycode = keys_.postedKeycode(keyCode);
  if (!keycode) return false;
  const ModifierKeys modifiers(display);

  KeyJournalRecord changes;
  for (unsigned key : modifiers.all()) changes.keys.insert(key);
  changes.keys.insert(*keycode);
  x_->note(changes);

  // A modifier key itself: the state it leaves is the point of posting it.
  if (modifiers.bitsOf(*keycode) != 0) {
    auto& own = x_->ownHeld;
    if (down) {
      sender.state = x_->heldState();
      sender.press(*keycode);
      if (std::find(own.begin(), own.end(), *keycode) == own.end()) own.push_back(*keycode);
    } else {
      sender.release(*keycode);
      own.erase(std::remove(own.begin(), own.end(), *keycode), own.end());
    }
    XFlush(display);
    x_->settle();
    return true;
  }

  const ModifierChange change =
      establish(display, sender, modifiers, bits, bits.state(flags & kModifierMask));
  if (down) {
    sender.press(*keycode);
  } else {
    sender.release(*keycode);
  }
  restore(display, sender, change, x_->ownHeld);
  XFlush(display);
  x_->settle();
  return true;
}

}  // namespace vantrel::platform::linux_x11
