#include "platform/linux/x11_typist.h"

#include <poll.h>

#include <chrono>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/debug_log.h"
#include "platform/linux/input_method.h"
#include "platform/linux/x11_xtest.h"

// Last: Xlib defines macros (Status, None, ...) that clash with names of the headers above.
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

class TextRun {
 public:
  TextRun(XTestConnection& x, Sender& sender, XkbDescPtr xkb, unsigned group,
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

  // Every character but the space goes on a spare keycode (see input_method.h), on its first
  // level: a key an input method hands back to GTK 4 is looked up by its keycode again, and
  // there a second level is lost.
  bool offKeyboard = false;
  // How much longer a spare keycode keeps its keysym once its keys were read, and how long a
  // changed mapping takes to reach an input method.
  std::chrono::milliseconds afterRead{0};
  // Returns only once the application has read all keys.
  bool settle = false;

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

bool TextRun::hasSymbols(unsigned keycode) const {
  const int count = XkbKeyNumSyms(xkb_, keycode);
  const KeySym* syms = XkbKeySymsPtr(xkb_, keycode);
  for (int i = 0; i < count; ++i) {
    if (syms[i] != NoSymbol) return true;
  }
  return false;
}

void TextRun::readKeyboardMapping() {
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

bool TextRun::plan(const std::vector<KeySym>& keysyms) {
  readKeyboardMapping();
  bool complete = true;
  for (KeySym keysym : keysyms) {
    if (auto it = onKeyboard_.find(keysym);
        it != onKeyboard_.end() && (!offKeyboard || keysym == XK_space)) {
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
          if (offKeyboard) segment->keysyms.push_back(NoSymbol);
        } else {
          segment = nullptr;
        }
      }
    }
    if (!segment) {
      const int half = segments_.empty() || halves_[1].empty() ? 0 : 1 - segments_.back().half;
      segments_.push_back(Segment{half, {keysym}});
      if (offKeyboard) segments_.back().keysyms.push_back(NoSymbol);
      segment = &segments_.back();
      slot = 0;
    }
    strokes_.push_back(Stroke{halves_[segment->half][slot / 2], slot % 2 == 1,
                              static_cast<int>(segments_.size()) - 1});
  }
  return complete;
}

KeyJournalRecord TextRun::changes() const {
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

void TextRun::assign(const Segment& segment) {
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

void TextRun::send(XkbMapChangesRec& changes) {
  if (changes.num_key_syms == 0) return;
  changes.changed = XkbKeySymsMask;
  XkbChangeMap(x_.display, xkb_, &changes);
  // An input method server looks keys up with its own copy of the mapping.
  if (afterRead.count()) {
    XSync(x_.display, False);
    std::this_thread::sleep_for(afterRead);
  }
}

void TextRun::clearSpares() {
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

TextRun::Ping TextRun::ping() {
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

void TextRun::await(const Ping& ping) {
  if (!ping.sent) {
    XSync(x_.display, False);
    std::this_thread::sleep_for(kPauseWithoutPing + afterRead);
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
  std::this_thread::sleep_for(afterRead);
}

void TextRun::setShift(bool down) {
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

size_t TextRun::type() {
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
  if (!touched_.empty() || settle) {
    await(ping());
    clearSpares();
  }
  XSelectInput(x_.display, x_.root, NoEventMask);
  XFlush(x_.display);
  return typed;
}

}  // namespace

X11Typist::X11Typist(XTestConnection& x, MarkerRegistry& markers, const std::atomic<bool>& abandon)
    : x_(x), markers_(markers), abandon_(abandon) {}

bool X11Typist::type(const std::u16string& text, int64_t userData) {
  // Before the keyboard mapping is read; put back once the typed keys were read.
  const InputMethodPause inputMethod = InputMethods::session().pause();
  Display* display = x_.display;
  const ModifierBits bits = x_.modifierBits();
  Sender sender(display, markers_, userData, x_.down);
  std::vector<KeySym> keysyms;
  for (char32_t c : codePoints(text)) {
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
  TextRun run(x_, sender, xkb, state.group, modifiers.keyFor(bits.shift), bits.shift, abandon_);
  run.offKeyboard = inputMethod.needs().offKeyboard;
  run.afterRead = inputMethod.needs().afterRead;
  run.settle = inputMethod.needs().settle;
  const bool complete = run.plan(keysyms);
  if (!complete) debugLog("빈 키가 없어 일부 글자를 치지 못함");

  // Everything this may change is on record before the first change.
  KeyJournalRecord changes = run.changes();
  for (unsigned keycode : modifiers.all()) changes.keys.insert(keycode);
  changes.capsLockOff = capsLocked;
  x_.note(changes);

  // No modifier and no Caps Lock while typing.
  const ModifierChange change = establish(display, sender, modifiers, bits, 0);
  if (capsLocked) XkbLockModifiers(display, XkbUseCoreKbd, bits.capsLock, 0);
  const size_t typed = run.type();
  if (abandon_) {
    debugLog("끝내는 중 — 글자 " + std::to_string(typed) + "/" + std::to_string(keysyms.size()) +
             "개에서 그만 침");
  }

  if (capsLocked) XkbLockModifiers(display, XkbUseCoreKbd, bits.capsLock, bits.capsLock);
  restore(display, sender, change, x_.ownHeld);
  XFlush(display);
  XkbFreeKeyboard(xkb, 0, True);
  x_.settle();
  return complete && !abandon_;
}

}  // namespace vantrel::platform::linux_x11
