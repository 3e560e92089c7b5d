#include "platform/linux/x11/x11_key_tap.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/debug_log.h"
#include "common/settings.h"
#include "platform/linux/x11/repeat_watch.h"
#include "platform/linux/x_connection.h"

// Last: Xlib defines macros (Status, None, ...) that clash with names of the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <xcb/xcb.h>

namespace vantrel::platform::linux_x11 {

namespace {

// How often chords that another client holds are tried again.
constexpr std::chrono::seconds kRetryPeriod{5};

// Xlib answers a broken connection through a handler for the whole process, and both its own
// default and the toolkit's end the process. The tap's connections are excepted: for them the
// handler returns, the connection's exit handler marks it lost instead of exiting, and the tap's
// thread opens a new one.
constexpr size_t kTapSlots = 4;
std::atomic<Display*> tapDisplays[kTapSlots];
XIOErrorHandler previousIOHandler = nullptr;
std::once_flag ioHandlerInstalled;

int onIOError(Display* display) {
  for (const auto& slot : tapDisplays) {
    if (slot.load() == display) return 0;
  }
  return previousIOHandler ? previousIOHandler(display) : 0;
}

void onConnectionLost(Display* /*display*/, void* lost) {
  static_cast<std::atomic<bool>*>(lost)->store(true);
}

// Registers `display` as a tap connection that survives its own loss by setting `lost`.
void adopt(Display* display, std::atomic<bool>& lost) {
  std::call_once(ioHandlerInstalled, [] { previousIOHandler = XSetIOErrorHandler(onIOError); });
  for (auto& slot : tapDisplays) {
    Display* empty = nullptr;
    if (slot.compare_exchange_strong(empty, display)) break;
  }
  XSetIOErrorExitHandler(display, onConnectionLost, &lost);
  if (settings::debugging) {
    // Something the connection owns, so that a test can cut exactly this connection
    // (XKillClient takes the id of a resource of the client).
    char line[64];
    std::snprintf(line, sizeof line, "키 탭 X 연결 %#lx",
                  XCreatePixmap(display, DefaultRootWindow(display), 1, 1, 1));
    XFlush(display);
    debugLog(line);
  }
}

// How the log names a chord: its modifiers by their Linux roles, then the key's symbol on the
// first level, e.g. "Ctrl+Alt+Space".
std::string chordName(Display* display, const ModifierBits& bits, unsigned keycode,
                      unsigned state) {
  std::string name;
  if (state & bits.control) name += "Ctrl+";
  if (state & bits.alt) name += "Alt+";
  if (state & bits.shift) name += "Shift+";
  if (state & bits.super) name += "Super+";
  const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
  const char* symbol = keysym == NoSymbol ? nullptr : XKeysymToString(keysym);
  if (!symbol) return name + "keycode " + std::to_string(keycode);
  std::string key = symbol;
  if (!key.empty() && key[0] >= 'a' && key[0] <= 'z')
    key[0] = static_cast<char>(key[0] - 'a' + 'A');
  return name + key;
}

void release(XConnection& connection) {
  Display* display = connection.get();
  connection.close();
  for (auto& slot : tapDisplays) {
    Display* expected = display;
    if (slot.compare_exchange_strong(expected, nullptr)) break;
  }
}

}  // namespace

// One running hook: its X connection and what its thread keeps. Everything below `thread-only`
// is touched by the hook's thread alone.
struct X11KeyTapService::Hook {
  Hook(const KeyTable& k, MarkerRegistry& m, XConnection d, int fd,
       std::function<bool(const KeyEvent&)> h, std::function<void(std::vector<ChordGrab>)> r)
      : keys(k),
        markers(m),
        display(std::move(d)),
        wakeFd(fd),
        handle(std::move(h)),
        report(std::move(r)) {}

  void wake() const {
    const uint64_t one = 1;
    while (write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  void run();
  void setUp();
  void serve();
  void reconnect();
  void grab();
  // Grabs one chord with every lock variant; false, holding none of them, when another client
  // holds it.
  bool take(unsigned keycode, unsigned state);
  // Tries the chords another client held at the last grab again.
  void retryHeldElsewhere();
  bool anyHeldElsewhere() const {
    return std::any_of(outcomes.begin(), outcomes.end(), [](const ChordGrab& outcome) {
      return outcome.outcome == ChordGrab::Outcome::heldElsewhere;
    });
  }
  void dispatch(XEvent& event);
  void decide(const XKeyEvent& key);
  // Selects raw key events on the root window, or deselects them.
  void selectRaw(bool on);
  void reportDisabled();

  const KeyTable& keys;
  MarkerRegistry& markers;
  XConnection display;  // thread-only once the thread runs
  const int wakeFd;
  const std::function<bool(const KeyEvent&)> handle;
  const std::function<void(std::vector<ChordGrab>)> report;

  std::atomic<bool> stopping{false};
  std::atomic<bool> rearm{false};
  std::atomic<bool> interestChanged{true};
  std::atomic<bool> lost{false};  // the X connection broke
  std::mutex mutex;               // guards `interest`
  std::vector<std::pair<int64_t, uint64_t>> interest;

  // thread-only
  Window root = 0;
  ModifierBits bits;
  int xiOpcode = -1;  // -1: no raw key events, so no repeat detection
  // Raw key events are selected only from a grabbed press until its key is up again, so that the
  // keys other people type do not wake the tap.
  RepeatWatch repeats;
  unsigned long errorsSeen = 0;
  // What the last grab took, and what became of each chord of the interest.
  std::vector<std::pair<unsigned, unsigned>> grabbed;
  std::vector<ChordGrab> outcomes;
  // While another client holds some chord, when to try it again.
  std::chrono::steady_clock::time_point nextRetry;
  MappingNotices notices;
};

void X11KeyTapService::Hook::run() {
  while (!stopping) {
    setUp();
    serve();
    if (stopping) break;
    // The connection is gone, and with it the server dropped its grabs (so nothing is left
    // frozen). Report the tap disabled, then grab the table again on a new connection.
    debugLog("키 탭 X 연결 끊김 — 다시 연다");
    markers.setGrabbed({});
    release(display);
    notices = {};
    repeats.reset();
    reportDisabled();
    reconnect();
    interestChanged = true;
  }
  if (display.open()) {
    XUngrabKey(display, AnyKey, AnyModifier, root);
    XSync(display, False);
    markers.setGrabbed({});
    release(display);
  }
  close(wakeFd);
}

void X11KeyTapService::Hook::setUp() {
  if (!display.open()) return;
  root = DefaultRootWindow(display.get());
  int event = 0;
  int error = 0;
  repeats.reset();
  if (XQueryExtension(display, "XInputExtension", &xiOpcode, &event, &error)) {
    // Raw events reach every client that selects them, grabs or not, from version 2.1 on. They
    // are selected while a grabbed key is down (`decide`).
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || (major == 2 && minor < 1)) {
      xiOpcode = -1;
    }
  } else {
    xiOpcode = -1;
  }
  bits = readModifierBits(display);
  XSync(display, False);
  errorsSeen = display.errors();
}

// Answers the connection's events until the tap stops or the connection is lost.
void X11KeyTapService::Hook::serve() {
  while (display.open() && !stopping && !lost) {
    bool regrab = rearm.exchange(false);
    if (interestChanged.exchange(false)) regrab = true;
    if (regrab) grab();
    while (!stopping && !lost && XPending(display) > 0) {
      XEvent next;
      XNextEvent(display, &next);
      dispatch(next);
    }
    // Grabs hold keycodes, which a new key mapping leaves alone: the key mapping is refreshed
    // only when a chord is named (`grab`). A new modifier mapping may move the roles and the
    // lock bits, once per burst of notices.
    if (notices.flush(MappingNotices::modifiers)) {
      bits = readModifierBits(display);
      reportDisabled();
    }
    if (display.errors() != errorsSeen) {
      errorsSeen = display.errors();
      reportDisabled();
    }
    if (stopping || lost || rearm || interestChanged) continue;
    // A chord another client holds is tried again now and then, so that it starts working once
    // that client lets go.
    int timeout = -1;
    if (anyHeldElsewhere()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          nextRetry - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        retryHeldElsewhere();
        continue;
      }
      timeout = static_cast<int>(left.count()) + 1;
    }
    pollfd fds[2] = {{ConnectionNumber(display.get()), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      while (read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
      }
    }
    // A hung-up socket that Xlib has not noticed yet is lost all the same.
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL) && XPending(display) == 0) lost = true;
  }
}

// Opens a new connection, trying again every half second until it opens or the tap stops.
void X11KeyTapService::Hook::reconnect() {
  lost = false;
  while (!stopping) {
    if (XConnection next{""}; next.open()) {
      display = std::move(next);
      adopt(display, lost);
      return;
    }
    pollfd wake = {wakeFd, POLLIN, 0};
    if (poll(&wake, 1, 500) > 0) {
      uint64_t count = 0;
      while (read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
      }
    }
  }
}

void X11KeyTapService::Hook::grab() {
  notices.flush();
  std::vector<std::pair<int64_t, uint64_t>> chords;
  {
    std::lock_guard<std::mutex> guard(mutex);
    chords = interest;
  }
  XUngrabKey(display, AnyKey, AnyModifier, root);
  XSync(display, False);
  grabbed.clear();
  outcomes.clear();
  outcomes.reserve(chords.size());
  std::vector<std::string> failed;
  // Each chord is checked on its own (one round trip each), so that the chords another client
  // holds can be named; the rest of the table still holds.
  for (const auto& [key, flags] : chords) {
    ChordGrab outcome{key, flags, ChordGrab::Outcome::grabbed};
    const auto keycode = keys.keycode(key);
    if (!keycode) {  // a key the table does not know
      outcome.outcome = ChordGrab::Outcome::noKey;
    } else if (const unsigned state = bits.state(flags & kModifierMask); !take(*keycode, state)) {
      failed.push_back(chordName(display, bits, *keycode, state));
      outcome.outcome = ChordGrab::Outcome::heldElsewhere;
    }
    outcomes.push_back(outcome);
  }
  errorsSeen = display.errors();
  nextRetry = std::chrono::steady_clock::now() + kRetryPeriod;
  markers.setGrabbed(grabbed);
  if (report) report(outcomes);
  if (!failed.empty()) {
    std::string names;
    for (const std::string& name : failed) names += (names.empty() ? "" : ", ") + name;
    debugLog("단축키 잡기 실패 " + std::to_string(failed.size()) +
             "건 (다른 프로그램이 잡고 있음): " + names);
  }
}

bool X11KeyTapService::Hook::take(unsigned keycode, unsigned state) {
  const unsigned lockStates[] = {0, bits.capsLock, bits.numLock, bits.capsLock | bits.numLock};
  // Each grab's own answer: Xlib's error handler is the process's, and the toolkit swaps it
  // while it traps errors on the main thread, so a count of errors can miss a refusal.
  xcb_connection_t* connection = XGetXCBConnection(display);
  std::vector<xcb_void_cookie_t> requests;
  for (unsigned locks : lockStates) {
    requests.push_back(xcb_grab_key_checked(
        connection, 0, static_cast<xcb_window_t>(root), static_cast<uint16_t>(state | locks),
        static_cast<xcb_keycode_t>(keycode), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC));
  }
  bool taken = true;
  for (const xcb_void_cookie_t& request : requests) {
    if (xcb_generic_error_t* error = xcb_request_check(connection, request)) {
      taken = false;
      free(error);
    }
  }
  if (taken) {
    grabbed.emplace_back(keycode, state);
    return true;
  }
  // Another client holds the chord, perhaps only with some of the locks: the variants this tap
  // did get are let go of too, so that the chord works nowhere rather than by chance.
  for (unsigned locks : lockStates) {
    XUngrabKey(display, static_cast<int>(keycode), state | locks, root);
  }
  XSync(display, False);
  return false;
}

void X11KeyTapService::Hook::retryHeldElsewhere() {
  nextRetry = std::chrono::steady_clock::now() + kRetryPeriod;
  std::vector<std::string> freed;
  for (ChordGrab& outcome : outcomes) {
    if (outcome.outcome != ChordGrab::Outcome::heldElsewhere) continue;
    const auto keycode = keys.keycode(outcome.key);
    const unsigned state = bits.state(outcome.flags & kModifierMask);
    if (!keycode || !take(*keycode, state)) continue;
    outcome.outcome = ChordGrab::Outcome::grabbed;
    freed.push_back(chordName(display, bits, *keycode, state));
  }
  errorsSeen = display.errors();
  if (freed.empty()) return;
  markers.setGrabbed(grabbed);
  if (report) report(outcomes);
  std::string names;
  for (const std::string& name : freed) names += (names.empty() ? "" : ", ") + name;
  debugLog("단축키 다시 잡음: " + names);
}

void X11KeyTapService::Hook::dispatch(XEvent& event) {
  switch (event.type) {
    case KeyPress:
      decide(event.xkey);
      break;
    case MappingNotify:
      // Acted on once the events at hand are read (see `serve`).
      notices.note(event);
      break;
    case GenericEvent:
      if (event.xcookie.extension == xiOpcode && XGetEventData(display, &event.xcookie)) {
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        const bool down = event.xcookie.evtype == XI_RawKeyPress;
        const bool ended =
            raw->detail >= 0 && repeats.raw(static_cast<unsigned>(raw->detail), down);
        XFreeEventData(display, &event.xcookie);
        if (ended) selectRaw(false);
      }
      break;
    default:
      // Releases of grabbed keys and anything else need no answer.
      break;
  }
}

void X11KeyTapService::Hook::decide(const XKeyEvent& key) {
  const unsigned keycode = key.keycode;
  KeyEvent event;
  event.type = KeyEvent::Type::keyDown;
  if (xiOpcode >= 0) {
    const RepeatWatch::Press press = repeats.grabbedPress(keycode);
    event.autorepeat = press.repeat;
    // Sent before the answer below, while the keyboard is still frozen: the key's release
    // cannot come before the selection.
    if (press.startWatching) selectRaw(true);
  }
  const auto virtualKey = keys.virtualKey(keycode);
  event.keyCode = virtualKey.value_or(-1);
  event.flags = bits.flags(key.state);
  event.userData = markers.claim(keycode, key.state & bits.relevant());
  const bool swallow = virtualKey && handle(event);
  // The keyboard is frozen until this answer.
  if (swallow) {
    XUngrabKeyboard(display, CurrentTime);
  } else {
    XAllowEvents(display, ReplayKeyboard, CurrentTime);
  }
  XFlush(display);
}

void X11KeyTapService::Hook::selectRaw(bool on) {
  unsigned char bytes[XIMaskLen(XI_LASTEVENT)] = {};
  if (on) {
    XISetMask(bytes, XI_RawKeyPress);
    XISetMask(bytes, XI_RawKeyRelease);
  }
  // An empty mask takes the selection away.
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bytes), bytes};
  XISelectEvents(display, root, &mask, 1);
  XFlush(display);
}

void X11KeyTapService::Hook::reportDisabled() {
  KeyEvent event;
  event.type = KeyEvent::Type::disabled;
  handle(event);
}

X11KeyTapService::X11KeyTapService(const KeyTable& keys, MarkerRegistry& markers)
    : keys_(keys), markers_(markers) {}

X11KeyTapService::~X11KeyTapService() {
  stop();
}

bool X11KeyTapService::start(const std::string& threadName,
                             std::function<bool(const KeyEvent&)> handle) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (hook_) return true;
  XConnection display{""};
  if (!display.open()) return false;
  const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) return false;
  auto hook = std::make_shared<Hook>(keys_, markers_, std::move(display), wakeFd, std::move(handle),
                                     report_);
  adopt(hook->display, hook->lost);
  hook->interest = interest_;
  // Thread names are at most 15 bytes.
  thread_ = std::thread([hook, name = threadName.substr(0, 15)] {
    pthread_setname_np(pthread_self(), name.c_str());
    hook->run();
  });
  hook_ = std::move(hook);
  return true;
}

void X11KeyTapService::onChordsTaken(std::function<void(std::vector<ChordGrab>)> report) {
  std::lock_guard<std::mutex> guard(mutex_);
  report_ = std::move(report);
}

void X11KeyTapService::reenable() {
  std::shared_ptr<Hook> hook;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    hook = hook_;
  }
  if (!hook) return;
  hook->rearm = true;
  hook->wake();
}

void X11KeyTapService::stop() {
  std::shared_ptr<Hook> hook;
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    hook = std::move(hook_);
    thread = std::move(thread_);
  }
  if (!hook) return;
  hook->stopping = true;
  hook->wake();
  // The hook's thread never waits on another thread, so this ends promptly.
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

void X11KeyTapService::setInterest(const std::vector<std::pair<int64_t, uint64_t>>& chords) {
  std::shared_ptr<Hook> hook;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    interest_ = chords;
    hook = hook_;
  }
  if (!hook) return;
  {
    std::lock_guard<std::mutex> guard(hook->mutex);
    hook->interest = chords;
  }
  hook->interestChanged = true;
  hook->wake();
}

}  // namespace vantrel::platform::linux_x11
