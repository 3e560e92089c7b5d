#include "platform/linux/x11/x11_typist.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/debug_log.h"
#include "common/settings.h"
#include "platform/linux/x11/input_method.h"
#include "platform/linux/x11/spare_keys.h"
#include "platform/linux/x11/x11_xtest.h"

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
// The longest wait for a key the text needs to be let go of.
constexpr milliseconds kKeyUpWait{1000};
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

// How one character is typed: a key at a level (0 plain, 1 Shift, 2 the third-level modifier,
// 3 both) in a group.
struct Stroke {
  unsigned keycode = 0;
  unsigned level = 0;
  unsigned group = 0;
  int segment = -1;  // the mapping change it needs, or -1 for a key of the keyboard mapping
};

// The keyboard mapping as far as typing needs it.
struct Keyboard {
  std::unordered_map<KeySym, Stroke> keys;  // keysyms on the keyboard's own keys
  std::vector<unsigned> empty;              // keycodes without symbols
  int fourLevelType = -1;                   // a key type of Shift and a third-level modifier
  std::optional<unsigned> levelThreeKey;    // the key that sets that modifier
};

bool hasSymbols(XkbDescPtr xkb, unsigned keycode) {
  const int count = XkbKeyNumSyms(xkb, keycode);
  const KeySym* syms = XkbKeySymsPtr(xkb, keycode);
  for (int i = 0; i < count; ++i) {
    if (syms[i] != NoSymbol) return true;
  }
  return false;
}

// A type of four levels chosen by Shift and one other real modifier, with a key that sets that
// modifier: spare keycodes of this type hold four keysyms per group.
void findFourLevels(XkbDescPtr xkb, Keyboard& keyboard) {
  for (int t = 0; t < xkb->map->num_types; ++t) {
    const XkbKeyTypeRec& type = xkb->map->types[t];
    if (!isFourLevelType(type)) continue;
    const unsigned other = type.mods.mask & ~static_cast<unsigned>(ShiftMask);
    for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
      if (!xkb->map->modmap || !(xkb->map->modmap[keycode] & other)) continue;
      if (XkbKeyNumSyms(xkb, keycode) > 0 &&
          XkbKeySymEntry(xkb, keycode, 0, 0) == XK_ISO_Level3_Shift) {
        keyboard.fourLevelType = t;
        keyboard.levelThreeKey = static_cast<unsigned>(keycode);
        return;
      }
    }
  }
}

// The keyboard's own keys, leaving out `spares`: keycodes whose keysyms an earlier shot put there
// and that a new plan may change under the keys it types.
Keyboard readKeyboard(XkbDescPtr xkb, unsigned group,
                      const std::map<unsigned, std::vector<uint32_t>>& spares) {
  Keyboard keyboard;
  for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
    if (xkb->map->modmap && xkb->map->modmap[keycode] != 0) continue;
    if (spares.count(static_cast<unsigned>(keycode))) continue;
    if (!hasSymbols(xkb, static_cast<unsigned>(keycode))) {
      keyboard.empty.push_back(static_cast<unsigned>(keycode));
      continue;
    }
    const int groups = XkbKeyNumGroups(xkb, keycode);
    if (groups == 0) continue;
    const int at = group < static_cast<unsigned>(groups) ? static_cast<int>(group) : 0;
    const XkbKeyTypePtr type = XkbKeyKeyType(xkb, keycode, at);
    // Level 1 needs no modifier; level 2 is typed with Shift only if the key's type says so.
    int shiftLevel = -1;
    for (int i = 0; i < type->map_count; ++i) {
      const XkbKTMapEntryRec& entry = type->map[i];
      if (entry.active && entry.mods.mask == ShiftMask) shiftLevel = entry.level;
    }
    const int width = XkbKeyGroupWidth(xkb, keycode, at);
    for (int level = 0; level < width && level < 2; ++level) {
      if (level == 1 && shiftLevel != 1) continue;
      const KeySym keysym = XkbKeySymEntry(xkb, keycode, level, at);
      if (keysym == NoSymbol || keyboard.keys.count(keysym)) continue;
      keyboard.keys[keysym] =
          Stroke{static_cast<unsigned>(keycode), static_cast<unsigned>(level), group, -1};
    }
  }
  findFourLevels(xkb, keyboard);
  return keyboard;
}

// The symbols of `keycode`, entry group * levels + level, when it has the shape this typist
// gives spare keycodes: every group of `levels` levels of the two- or four-level type.
std::optional<std::vector<uint32_t>> spareSymbols(XkbDescPtr xkb, unsigned keycode, unsigned levels,
                                                  int fourLevelType) {
  const int groups = XkbKeyNumGroups(xkb, keycode);
  std::vector<uint32_t> result(kMaxSpareGroups * levels, 0);
  const int type = levels == 4 ? fourLevelType : XkbTwoLevelIndex;
  for (int group = 0; group < groups; ++group) {
    if (xkb->map->key_sym_map[keycode].kt_index[group] != type) return std::nullopt;
    if (XkbKeyGroupWidth(xkb, keycode, group) != static_cast<int>(levels)) return std::nullopt;
    for (unsigned level = 0; level < levels; ++level) {
      result[group * levels + level] =
          static_cast<uint32_t>(XkbKeySymEntry(xkb, keycode, static_cast<int>(level), group));
    }
  }
  return result;
}

class TextRun {
 public:
  TextRun(XTestConnection& x, Sender& sender, XkbDescPtr xkb, const XkbStateRec& state,
          std::optional<unsigned> shiftKey, unsigned shiftBit, const std::atomic<bool>& abandon)
      : x_(x),
        sender_(sender),
        xkb_(xkb),
        state_(state),
        shiftKey_(shiftKey),
        shiftBit_(shiftBit),
        abandon_(abandon),
        group_(state.locked_group) {}

  // Plans the strokes of `keysyms`; false when some of them cannot be typed at all.
  bool plan(const std::vector<KeySym>& keysyms);
  // What the planned strokes may press, lock and put on spare keycodes.
  KeyJournalRecord changes() const;
  // Types the planned strokes; stops before the next key once `abandon` is set. Returns how many
  // strokes were typed. The spare keycodes keep what the last change put there.
  size_t type();
  // Every character but the space goes on a spare keycode (see input_method.h), on the first
  // level of the first group: a key an input method hands back to GTK 4 is looked up by its
  // keycode again, and there a second level is lost.
  bool offKeyboard = false;
  // How long a changed mapping takes to reach an input method, and how much longer spare
  // keycodes keep their keysyms once their keys were read.
  std::chrono::milliseconds afterRead{0};
  // Returns only once the application has read all keys.
  bool settle = false;
  // Set by `type` when the locked group was not the one this run had set when it next looked:
  // another client locked a group of its own meanwhile, and keys were read in it.
  bool groupLost = false;

  // The keys of the keyboard the strokes press.
  std::vector<unsigned> keyboardKeys() const {
    std::vector<unsigned> keys;
    for (const Stroke& stroke : strokes_) {
      if (stroke.segment < 0 && std::find(keys.begin(), keys.end(), stroke.keycode) == keys.end()) {
        keys.push_back(stroke.keycode);
      }
    }
    return keys;
  }

 private:
  struct Ping {
    uint32_t token = 0;
    size_t eventsBefore = 0;
    bool sent = false;  // false: the window does not answer pings
  };

  void apply(const SpareContents& contents);
  Ping ping();
  void await(const Ping& ping);
  void setLevel(unsigned level);
  void setGroup(unsigned group);
  // Whether the server's locked group is still the one this run last locked. A round trip.
  bool groupKept();
  // The spare keycode of `slot` carries one group only, which serves in every group.
  bool anyGroup(size_t slot) const;

  XTestConnection& x_;
  Sender& sender_;
  XkbDescPtr xkb_;
  XkbStateRec state_;
  std::optional<unsigned> shiftKey_;
  unsigned shiftBit_;
  const std::atomic<bool>& abandon_;
  unsigned level_ = 0;
  unsigned group_;
  bool switched_ = false;  // whether this run has locked a group yet

  Keyboard keyboard_;
  SpareLayout layout_;
  SpareContents start_;  // what the spare keycodes held before the shot
  SpareContents now_;    // ... and hold now
  SparePlan plan_;
  std::vector<Stroke> strokes_;
};

bool TextRun::plan(const std::vector<KeySym>& keysyms) {
  keyboard_ = readKeyboard(xkb_, state_.group, {});
  layout_.levels = keyboard_.fourLevelType >= 0 ? 4 : 2;
  if (x_.spareLevels != layout_.levels) x_.spareCache.clear();
  x_.spareLevels = layout_.levels;
  // The cache holds what the server still shows on keycodes of ours; a keycode someone else
  // changed is no longer ours.
  for (auto it = x_.spareCache.begin(); it != x_.spareCache.end();) {
    const auto shown = spareSymbols(xkb_, it->first, layout_.levels, keyboard_.fourLevelType);
    if (shown && *shown == it->second) {
      ++it;
    } else {
      it = x_.spareCache.erase(it);
    }
  }
  // A keysym that an earlier shot left on a spare keycode is typed from the spare slot it sits
  // in, which the plan keeps or changes knowingly, never as a key of the keyboard.
  if (!x_.spareCache.empty()) keyboard_ = readKeyboard(xkb_, state_.group, x_.spareCache);
  layout_.keycodes = keyboard_.empty;
  for (const auto& entry : x_.spareCache) layout_.keycodes.push_back(entry.first);
  std::sort(layout_.keycodes.begin(), layout_.keycodes.end());
  start_.assign(layout_.capacity(), 0);
  for (size_t at = 0; at < layout_.keycodes.size(); ++at) {
    auto cached = x_.spareCache.find(layout_.keycodes[at]);
    if (cached == x_.spareCache.end()) continue;
    for (unsigned group = 0; group < layout_.groups; ++group) {
      for (unsigned level = 0; level < layout_.levels; ++level) {
        start_[layout_.index(at, group, level)] = cached->second[group * layout_.levels + level];
      }
    }
  }
  now_ = start_;

  bool complete = true;
  std::vector<uint32_t> missing;
  const auto onKeyboard = [&](KeySym keysym) {
    return keyboard_.keys.count(keysym) && (!offKeyboard || keysym == XK_space);
  };
  for (KeySym keysym : keysyms) {
    if (!onKeyboard(keysym)) missing.push_back(static_cast<uint32_t>(keysym));
  }
  if (!missing.empty() && layout_.capacity() == 0) complete = false;  // nowhere to put them
  plan_ = planSpares(layout_, start_, missing,
                     offKeyboard ? layout_.keycodes.size() : layout_.capacity());
  size_t next = 0;
  for (KeySym keysym : keysyms) {
    if (onKeyboard(keysym)) {
      strokes_.push_back(keyboard_.keys.at(keysym));
      continue;
    }
    if (layout_.capacity() == 0) continue;
    const SparePlan::Place place = plan_.places[next++];
    const SpareSlot slot = layout_.slot(place.slot);
    Stroke stroke{slot.keycode, slot.level, slot.group, static_cast<int>(place.segment)};
    strokes_.push_back(stroke);
  }
  return complete;
}

KeyJournalRecord TextRun::changes() const {
  KeyJournalRecord record;
  if (shiftKey_) record.keys.insert(*shiftKey_);
  if (keyboard_.levelThreeKey) record.keys.insert(*keyboard_.levelThreeKey);
  for (const Stroke& stroke : strokes_) {
    record.keys.insert(stroke.keycode);
    if (stroke.segment >= 0 && stroke.group != group_) record.group = static_cast<int>(group_);
  }
  for (const SpareContents& segment : plan_.segments) {
    for (size_t i = 0; i < segment.size(); ++i) {
      if (segment[i]) record.spares[layout_.slot(i).keycode].insert(segment[i]);
    }
  }
  return record;
}

// Gives the spare keycodes `contents` in one mapping change, and keeps it as the cache.
void TextRun::apply(const SpareContents& contents) {
  XkbMapChangesRec changes{};
  std::vector<unsigned> changed;
  const unsigned levels = layout_.levels;
  const int type = levels == 4 ? keyboard_.fourLevelType : XkbTwoLevelIndex;
  for (size_t at = 0; at < layout_.keycodes.size(); ++at) {
    bool differs = false;
    unsigned groups = 0;
    for (unsigned group = 0; group < layout_.groups; ++group) {
      for (unsigned level = 0; level < levels; ++level) {
        const size_t i = layout_.index(at, group, level);
        if (contents[i] != now_[i]) differs = true;
        if (contents[i]) groups = std::max(groups, group + 1);
      }
    }
    if (!differs) continue;
    const unsigned keycode = layout_.keycodes[at];
    KeySym* syms =
        XkbResizeKeySyms(xkb_, static_cast<int>(keycode), static_cast<int>(groups * levels));
    if (groups > 0 && !syms) continue;
    XkbSymMapPtr map = &xkb_->map->key_sym_map[keycode];
    for (unsigned group = 0; group < kMaxSpareGroups; ++group) {
      map->kt_index[group] = static_cast<unsigned char>(group < groups ? type : XkbOneLevelIndex);
    }
    map->group_info = XkbSetNumGroups(0, groups);
    map->width = static_cast<unsigned char>(groups > 0 ? levels : 0);
    std::vector<uint32_t> cached(kMaxSpareGroups * levels, 0);
    for (unsigned group = 0; group < groups; ++group) {
      for (unsigned level = 0; level < levels; ++level) {
        const uint32_t keysym = contents[layout_.index(at, group, level)];
        syms[group * levels + level] = keysym ? keysym : NoSymbol;
        cached[group * levels + level] = keysym;
      }
    }
    if (groups > 0) {
      x_.spareCache[keycode] = std::move(cached);
    } else {
      x_.spareCache.erase(keycode);
    }
    changed.push_back(keycode);
  }
  now_ = contents;
  if (changed.empty()) return;
  extend(changes, changed);
  changes.changed = XkbKeySymsMask;
  XkbChangeMap(x_.display, xkb_, &changes);
  debugLog("빈 키 " + std::to_string(changed.size()) + "개 바꿈");
  // An input method server looks keys up with its own copy of the mapping.
  if (afterRead.count()) {
    XSync(x_.display, False);
    std::this_thread::sleep_for(afterRead);
  }
  // A toolkit may translate a key with the mapping it holds when it reads the key: the window
  // in front must have taken in the change before the first key that needs it.
  await(ping());
}

bool TextRun::anyGroup(size_t slot) const {
  const size_t at = slot % layout_.keycodes.size();
  for (unsigned group = 1; group < layout_.groups; ++group) {
    for (unsigned level = 0; level < layout_.levels; ++level) {
      if (now_[layout_.index(at, group, level)]) return false;
    }
  }
  return true;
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
  while (x_.lastPong < ping.token) {
    if (abandon_ && !abandoned) {
      abandoned = true;
      deadline = std::min(deadline, SteadyClock::now() + kAbandonGrace);
    }
    while (XPending(x_.display) > 0) {
      XEvent event;
      XNextEvent(x_.display, &event);
      x_.noteEvent(event);
    }
    if (x_.lastPong >= ping.token) break;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) break;
    pollfd fd{ConnectionNumber(x_.display.get()), POLLIN, 0};
    // In slices, so that an abandoned shot shortens the wait.
    poll(&fd, 1, static_cast<int>(std::min<milliseconds::rep>(left.count() + 1, 50)));
  }
  std::this_thread::sleep_for(afterRead);
}

void TextRun::setLevel(unsigned level) {
  const bool shift = level & 1;
  const bool third = level & 2;
  if (shiftKey_ && shift != static_cast<bool>(level_ & 1)) {
    if (shift) {
      sender_.press(*shiftKey_);
      sender_.state |= shiftBit_;
    } else {
      sender_.release(*shiftKey_);
      sender_.state &= ~shiftBit_;
    }
  }
  if (keyboard_.levelThreeKey && third != static_cast<bool>(level_ & 2)) {
    if (third) {
      sender_.press(*keyboard_.levelThreeKey);
    } else {
      sender_.release(*keyboard_.levelThreeKey);
    }
  }
  level_ = level;
}

bool TextRun::groupKept() {
  XkbStateRec now{};
  if (XkbGetState(x_.display, XkbUseCoreKbd, &now) != Success) return true;
  return now.locked_group == group_;
}

void TextRun::setGroup(unsigned group) {
  if (group == group_) return;
  if (switched_ && !groupLost && !groupKept()) groupLost = true;
  XkbLockGroup(x_.display, XkbUseCoreKbd, group);
  group_ = group;
  switched_ = true;
}

size_t TextRun::type() {
  // Before keysyms of an earlier shot are replaced, its keys must have been read.
  if (!plan_.segments.empty() && plan_.segments.front() != now_) {
    bool replaces = false;
    for (size_t i = 0; i < now_.size(); ++i) {
      if (now_[i] && plan_.segments.front()[i] != now_[i]) replaces = true;
    }
    // A window that has not answered within a second is gone or no longer reading them.
    if (replaces && x_.shotPing && SteadyClock::now() - x_.shotPingAt < kPingTimeout) {
      await(Ping{x_.shotPing, 0, true});
    }
  }
  size_t current = 0;
  if (!plan_.segments.empty()) apply(plan_.segments.front());

  size_t typed = 0;
  for (const Stroke& stroke : strokes_) {
    if (abandon_) break;
    if (stroke.segment >= 0 && static_cast<size_t>(stroke.segment) != current) {
      // The keys typed from the spare keycodes so far must have been read before they change.
      setLevel(0);
      setGroup(state_.locked_group);
      await(ping());
      if (abandon_) break;
      current = static_cast<size_t>(stroke.segment);
      apply(plan_.segments[current]);
    }
    if (stroke.segment < 0) {
      setGroup(state_.locked_group);
    } else {
      const size_t slot =
          layout_.index(static_cast<size_t>(std::find(layout_.keycodes.begin(),
                                                      layout_.keycodes.end(), stroke.keycode) -
                                            layout_.keycodes.begin()),
                        stroke.group, stroke.level);
      if (stroke.group != 0 || !anyGroup(slot)) setGroup(stroke.group);
    }
    setLevel(stroke.level);
    sender_.press(stroke.keycode);
    sender_.release(stroke.keycode);
    if (typed++ == 0 && settings::debugging) {
      XFlush(x_.display);
      markSent("typed");
    }
  }
  setLevel(0);
  if (switched_ && !groupLost && group_ == state_.locked_group && !groupKept()) groupLost = true;
  setGroup(state_.locked_group);
  if (groupLost) debugLog("타자 중에 다른 프로그램이 자판 그룹을 바꿈 — 친 글자가 틀렸을 수 있음");

  // The spare keycodes keep their keysyms for the next shot; this ping tells when these keys
  // were read.
  if (settle) {
    await(ping());
    x_.shotPing = 0;
  } else if (!plan_.segments.empty()) {
    const Ping last = ping();
    x_.shotPing = last.sent ? last.token : 0;
    x_.shotPingAt = SteadyClock::now();
  }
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
  const ModifierKeys& modifiers = x_.modifierMap();
  const bool capsLocked = (state.locked_mods & bits.capsLock) != 0;
  TextRun run(x_, sender, xkb, state, modifiers.keyFor(bits.shift), bits.shift, abandon_);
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
  const auto waited = awaitKeysUp(display, run.keyboardKeys(), kKeyUpWait);
  if (waited.count() > 0) debugLog("눌린 키를 " + std::to_string(waited.count()) + "ms 기다림");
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
  x_.lastTyped = SteadyClock::now();
  x_.settle();
  return complete && !run.groupLost && !abandon_;
}

}  // namespace vantrel::platform::linux_x11
