#include "platform/linux/x11/x11_key_poster.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/debug_log.h"
#include "platform/linux/terminal_settings.h"
#include "platform/linux/x11/input_method.h"
#include "platform/linux/x11/x11_paste_chord.h"
#include "platform/linux/x11/x11_typist.h"
#include "platform/linux/x11/x11_xtest.h"

// Last: Xlib defines macros (Status, None, ...) that clash with names of the headers above.
#include <X11/extensions/XInput2.h>

namespace vantrel::platform::linux_x11 {
namespace {

// How long a terminal gets to read the text lent to PRIMARY for its paste, and how long PRIMARY
// still serves it after the first read: a clipboard manager that reads every new selection may
// have read it before the terminal did.
constexpr double kPrimaryReadWait = 1.0;
constexpr std::chrono::milliseconds kPrimaryLinger{100};
// The longest wait for the key of a chord to be let go of before it is pressed again.
constexpr std::chrono::milliseconds kKeyUpWait{1000};
// How long the chord `readyPaste` looked up stands for the window in front: the pause before a
// pasted shot's chord, not a long lead during which the user may move on.
constexpr std::chrono::milliseconds kReadyPasteLasts{50};

// ---- Repair ----------------------------------------------------------------------------------

// Whether `keycode` has the shape the typist gives spare keycodes: each group of the two-level
// type, or of a four-level type of Shift and a third-level modifier.
bool spareShaped(XkbDescPtr xkb, unsigned keycode) {
  const int groups = XkbKeyNumGroups(xkb, keycode);
  if (groups < 1 || groups > 4) return false;
  for (int group = 0; group < groups; ++group) {
    const int index = xkb->map->key_sym_map[keycode].kt_index[group];
    if (index == XkbTwoLevelIndex) continue;
    if (index >= xkb->map->num_types || !isFourLevelType(xkb->map->types[index])) return false;
  }
  return true;
}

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
        // The shape the typist gives a spare keycode: groups of its two- or four-level type.
        if (!spareShaped(xkb, keycode)) continue;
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
  if (record.group >= 0) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success &&
        state.locked_group != record.group) {
      XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(record.group));
      done += " 자판 " + std::to_string(record.group + 1) + "번으로 돌림";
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

// The process that owns `window`, as the window says; 0 when it does not.
long windowPid(XTestConnection& x, Window window) {
  if (!window) return 0;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(x.display, window, x.display.atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data && type == XA_CARDINAL && format == 32 && count == 1) {
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

}  // namespace

// ---- The poster ------------------------------------------------------------------------------

X11KeyPoster::X11KeyPoster(const KeyTable& keys, MarkerRegistry& markers)
    : keys_(keys),
      markers_(markers),
      x_(std::make_unique<XTestConnection>()),
      typist_(std::make_unique<X11Typist>(*x_, markers, abandon_)) {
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

X11KeyPoster::~X11KeyPoster() {
  stopJanitor();
}

void X11KeyPoster::stopJanitor() {
  {
    std::lock_guard<std::mutex> guard(idleMutex_);
    stopping_ = true;
  }
  idleWake_.notify_all();
  if (janitor_.joinable()) janitor_.join();
}

// Empties the spare keycodes once no text was typed for `kSpareIdle`.
void X11KeyPoster::watchIdle() {
  std::unique_lock<std::mutex> lock(idleMutex_);
  while (!stopping_) {
    if (!cached_) {
      idleWake_.wait(lock);
      continue;
    }
    const auto due = typedAt_ + kSpareIdle;
    if (idleWake_.wait_until(lock, due) != std::cv_status::timeout || stopping_) continue;
    if (typedAt_ + kSpareIdle > std::chrono::steady_clock::now()) continue;
    cached_ = false;
    lock.unlock();
    {
      std::lock_guard<std::timed_mutex> guard(mutex_);
      if (!abandon_) releaseSpares();
    }
    lock.lock();
  }
}

void X11KeyPoster::releaseSpares() {
  if (!x_->display || !x_->xtest || x_->spareCache.empty()) return;
  x_->drainEvents();
  const std::string done = repair(*x_, x_->cachedSpares());
  x_->spareCache.clear();
  x_->shotPing = 0;
  x_->settle();
  if (!done.empty()) debugLog("쉬는 동안 되돌림:" + done);
}

void X11KeyPoster::shutDown(std::chrono::milliseconds bound) {
  abandon_ = true;
  stopJanitor();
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
  x_->spareCache.clear();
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

bool X11KeyPoster::typeText(const std::u16string& text, int64_t userData) {
  std::lock_guard<std::timed_mutex> guard(mutex_);
  // Once the process is ending no key is sent.
  if (!x_->display || !x_->xtest || abandon_) return false;
  markSent("poster");
  x_->drainEvents();
  if (text.empty()) return true;
  const bool typed = typist_->type(text, userData);
  if (!x_->spareCache.empty()) {
    {
      std::lock_guard<std::mutex> idle(idleMutex_);
      cached_ = true;
      typedAt_ = std::chrono::steady_clock::now();
      if (!janitor_.joinable() && !stopping_) janitor_ = std::thread([this] { watchIdle(); });
    }
    idleWake_.notify_all();
  }
  return typed;
}

std::optional<std::string> X11KeyPoster::typingObstacle() {
  long pid = 0;
  {
    std::lock_guard<std::timed_mutex> guard(mutex_);
    if (x_->display) {
      x_->drainEvents();
      pid = windowPid(*x_, x_->activeWindow());
    }
  }
  return InputMethods::session().needs(pid).obstacle;
}

bool X11KeyPoster::postKey(int64_t keyCode, bool down, uint64_t flags, int64_t userData) {
  return post(keyCode, down ? Phase::down : Phase::up, flags, userData);
}

bool X11KeyPoster::tapKey(int64_t keyCode, uint64_t flags, int64_t userData) {
  return post(keyCode, Phase::both, flags, userData);
}

bool X11KeyPoster::post(int64_t keyCode, Phase phase, uint64_t flags, int64_t userData) {
  std::lock_guard<std::timed_mutex> guard(mutex_);
  Display* display = x_->display;
  // Once the process is ending no key is sent.
  if (!display || !x_->xtest || abandon_) return false;
  markSent("poster");
  x_->drainEvents();

  const auto keycode = keys_.postedKeycode(keyCode);
  if (!keycode) return false;
  const ModifierBits bits = x_->modifierBits();
  const ModifierKeys& modifiers = x_->modifierMap();
  Sender sender(display, markers_, userData, x_->down);

  KeyJournalRecord changes;
  for (unsigned key : modifiers.all()) changes.keys.insert(key);
  changes.keys.insert(*keycode);
  x_->note(changes);

  const bool press = phase != Phase::up;
  const bool release = phase != Phase::down;
  // A modifier key itself: the state it leaves is the point of posting it.
  if (modifiers.bitsOf(*keycode) != 0) {
    auto& own = x_->ownHeld;
    if (press) {
      sender.state = x_->heldState();
      sender.press(*keycode);
      if (std::find(own.begin(), own.end(), *keycode) == own.end()) own.push_back(*keycode);
    }
    if (release) {
      sender.release(*keycode);
      own.erase(std::remove(own.begin(), own.end(), *keycode), own.end());
    }
    XFlush(display);
    x_->settle();
    return true;
  }

  // The key of the chord that started the shot may still be on its way up.
  if (press) {
    const auto waited = awaitKeysUp(display, {*keycode}, kKeyUpWait);
    if (waited.count() > 0) debugLog("눌린 키를 " + std::to_string(waited.count()) + "ms 기다림");
  }
  // The whole chord (or its one half) under its own modifiers, sent in one flush.
  const ModifierChange change =
      establish(display, sender, modifiers, bits, bits.state(flags & kModifierMask));
  if (press) sender.press(*keycode);
  if (release) sender.release(*keycode);
  restore(display, sender, change, x_->ownHeld);
  XFlush(display);
  markSent("chord");
  x_->settle();
  return true;
}

std::optional<std::string> X11KeyPoster::asksBeforePastingLines() {
  std::optional<WindowClass> window;
  {
    std::lock_guard<std::timed_mutex> guard(mutex_);
    if (!x_->display) return std::nullopt;
    x_->drainEvents();
    window = focusedWindowClass(x_->display, x_->activeWindow());
  }
  if (!window || !linux_x11::asksBeforePastingLines(window->instance, window->windowClass)) {
    return std::nullopt;
  }
  if (linesPromptOff(window->instance, window->windowClass)) return std::nullopt;
  return window->windowClass.empty() ? window->instance : window->windowClass;
}

std::optional<ChosenChord> X11KeyPoster::lookUpPaste(std::string& target) {
  x_->drainEvents();
  PasteStyle style = PasteStyle::editor;
  target = "-";
  if (auto window = focusedWindowClass(x_->display, x_->activeWindow())) {
    style = pasteStyleFor(window->instance, window->windowClass);
    target = window->windowClass.empty() ? window->instance : window->windowClass;
  }
  return findPasteChord(x_->display, style);
}

void X11KeyPoster::readyPaste() {
  std::lock_guard<std::timed_mutex> guard(mutex_);
  if (!x_->display || !x_->xtest || abandon_) return;
  ReadyPaste ready;
  ready.chosen = lookUpPaste(ready.target);
  ready.at = std::chrono::steady_clock::now();
  ready_ = std::move(ready);
}

bool X11KeyPoster::postPaste(int64_t userData) {
  std::lock_guard<std::mutex> paste(pasting_);
  std::optional<ChosenChord> chosen;
  std::string target = "-";
  Window window = None;  // whose read of a lent PRIMARY is the paste's
  {
    std::lock_guard<std::timed_mutex> guard(mutex_);
    std::optional<ReadyPaste> ready;
    ready.swap(ready_);
    // Once the process is ending no key is sent.
    if (!x_->display || !x_->xtest || abandon_) return false;
    // A layout changed since (a mapping notice came) has the chord looked up again.
    bool remapped = false;
    while (XPending(x_->display) > 0) {
      XEvent event;
      XNextEvent(x_->display, &event);
      if (event.type == MappingNotify) remapped = true;
      x_->noteEvent(event);
    }
    x_->applyNotices();
    if (ready && !remapped && std::chrono::steady_clock::now() - ready->at <= kReadyPasteLasts) {
      chosen = ready->chosen;
      target = std::move(ready->target);
    } else {
      chosen = lookUpPaste(target);
    }
    if (chosen && chosen->chord.fromPrimary) window = x_->activeWindow();
  }
  if (!chosen) {
    debugLog("붙여넣기 키가 자판에 없음 — " + target);
    return false;
  }
  const PasteChord& chord = chosen->chord;
  // The lending waits for the main loop, so the connection is not held meanwhile.
  const bool lent = chord.fromPrimary;
  if (lent && (!lender_ || !lender_->lendPrimary(window))) {
    debugLog("PRIMARY를 빌리지 못해 붙여넣지 않음 — " + target);
    return false;
  }

  bool sent = false;
  {
    std::lock_guard<std::timed_mutex> guard(mutex_);
    Display* display = x_->display;
    if (display && x_->xtest && !abandon_) {
      markSent("poster");
      x_->drainEvents();
      const ModifierBits bits = x_->modifierBits();
      Sender sender(display, markers_, userData, x_->down);
      const ModifierKeys& modifiers = x_->modifierMap();
      KeyJournalRecord changes;
      for (unsigned key : modifiers.all()) changes.keys.insert(key);
      changes.keys.insert(chosen->keycode);
      x_->note(changes);
      // The key of the chord that started the shot may still be on its way up.
      const auto waited = awaitKeysUp(display, {chosen->keycode}, kKeyUpWait);
      if (waited.count() > 0) debugLog("눌린 키를 " + std::to_string(waited.count()) + "ms 기다림");
      const uint64_t flags = (chord.control ? kFlagCommand : 0) | (chord.shift ? kFlagShift : 0);
      const ModifierChange change = establish(display, sender, modifiers, bits, bits.state(flags));
      sender.press(chosen->keycode);
      sender.release(chosen->keycode);
      restore(display, sender, change, x_->ownHeld);
      XFlush(display);
      markSent("chord");
      x_->settle();
      sent = true;
    }
  }
  if (sent) {
    debugLog(std::string("붙여넣기 키 ") + chord.name + (lent ? " (PRIMARY)" : "") + " — " +
             target);
  }
  if (lent) {
    // The terminal asks for PRIMARY once it reads the chord; then PRIMARY is the user's again.
    if (sent && lender_->waitPrimaryRead(kPrimaryReadWait)) {
      std::this_thread::sleep_for(kPrimaryLinger);
    }
    lender_->returnPrimary();
  }
  return sent;
}

}  // namespace vantrel::platform::linux_x11
