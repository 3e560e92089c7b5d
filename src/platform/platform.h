// The platform seam: everything the shell needs of the operating system.
//
// One small interface per concern. The core (src/app, src/hotkeys, ...) sees only these
// interfaces; each backend (src/platform/sim, src/platform/linux, later macOS) lives in its own
// folder and is chosen at build time by `makePlatform()`.
//
// Coordinates. Screen frames and the pointer are global screen points with the origin at the
// bottom-left corner of the primary screen and y growing upwards. Accessibility points and
// rectangles (caret, text bounds) have their origin at the top-left corner of the primary screen
// and y growing downwards. Backends convert their native coordinates into these.
//
// Threads. Unless an operation says otherwise it is called on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::platform {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  double minX() const { return x; }
  double maxX() const { return x + w; }
  double minY() const { return y; }
  double maxY() const { return y + h; }
  double midX() const { return x + w / 2; }
  double midY() const { return y + h / 2; }
  // Half-open containment: the left and bottom (minimum) edges belong to the rectangle, the right
  // and top (maximum) edges do not; an empty rectangle contains no point.
  bool contains(Point p) const { return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
  bool operator==(const Rect&) const = default;
};

// ---- Main loop, timers, queues, clocks -------------------------------------------------------

class MainQueue {
 public:
  virtual ~MainQueue() = default;
  // Runs `task` later on the main thread; callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Runs `task` on the main thread and returns once it has run. Called from another thread; the
  // main thread must never wait on that thread.
  virtual void postSync(std::function<void()> task) = 0;
};

class Timer {
 public:
  virtual ~Timer() = default;
  virtual void stop() = 0;
};

class Timers {
 public:
  virtual ~Timers() = default;
  // Schedules `fire` on the main loop after `seconds`, again every `seconds` when `repeats`.
  virtual std::shared_ptr<Timer> schedule(double seconds, bool repeats,
                                          std::function<void()> fire) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970-01-01 00:00:00 UTC.
  virtual double wallSeconds() = 0;
  // Seconds on a clock that never goes backwards; any origin.
  virtual double monotonicSeconds() = 0;
  // Blocks the calling thread (never the main thread) for `micros` microseconds.
  virtual void sleepMicros(uint32_t micros) = 0;
};

// A serial work queue: one task at a time, in submission order, off the main thread.
class SerialQueue {
 public:
  virtual ~SerialQueue() = default;
  virtual const std::string& label() const = 0;
  virtual void async(std::function<void()> task) = 0;
};

// ---- Screens and pointer ---------------------------------------------------------------------

struct Screen {
  Rect frame;         // the whole screen
  Rect visibleFrame;  // less the menu bar, dock and panels (the work area)
  bool operator==(const Screen&) const = default;
};

class Screens {
 public:
  virtual ~Screens() = default;
  // In the platform's order.
  virtual std::vector<Screen> screens() = 0;
  // The screen the platform calls main (holding the key window), if any.
  virtual std::optional<Screen> mainScreen() = 0;
  // Called on the main thread whenever the screen arrangement or a work area changes.
  virtual void onChange(std::function<void()> handler) = 0;
  virtual Point pointerLocation() = 0;
};

// ---- Overlay window and web view -------------------------------------------------------------

class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  virtual Rect frame() = 0;
  // Moves and resizes the window and redisplays it.
  virtual void setFrame(Rect frame) = 0;
  // True: every mouse event goes to the windows below.
  virtual void setIgnoresMouseEvents(bool ignore) = 0;
  // Gives the window the keyboard and raises it.
  virtual void makeKeyAndOrderFront() = 0;
  // Shows the window above others without activating the application.
  virtual void orderFrontRegardless() = 0;
  // Where the window takes mouse events even while it ignores them: a rectangle in the window's
  // own coordinates (from its top-left corner, y down); none for nowhere. For platforms on which
  // an application cannot learn where the pointer is outside its own windows; elsewhere the
  // window needs nothing of it.
  virtual void setCaptureRect(std::optional<Rect> rect) { (void)rect; }
};

// What a scheme handler answers for one request: the bytes and their type, or failure.
struct SchemeResponse {
  std::string mimeType;
  std::string textEncoding;
  std::string body;
};
using SchemeHandler = std::function<std::optional<SchemeResponse>(const std::string& url)>;

// Result of evaluating a script: a description of the value (none when there is no value) and a
// description of the error (none when there was none).
struct EvalResult {
  std::optional<std::string> value;
  std::optional<std::string> error;
};

// Why the page's web process ended without being asked to.
enum class WebProcessEnd { crashed, exceededMemory, terminated };

struct WebViewConfig {
  std::string scheme;  // served by `schemeHandler`
  SchemeHandler schemeHandler;
  std::string userScript;          // injected at document start, main frame only
  std::string messageHandlerName;  // `window.webkit.messageHandlers.<name>.postMessage`
  // Receives each posted message, converted to JSON, on the main thread.
  std::function<void(const nlohmann::json& body)> onMessage;
  // Where the web engine keeps its data and caches for this application.
  std::string dataDirectory;
  std::string cacheDirectory;
  // Runs on the main thread when the process behind the page ends (crash, kill, memory limit).
  // The view shows nothing and runs no script until a page is loaded again.
  std::function<void(WebProcessEnd reason)> onProcessEnded;
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual void load(const std::string& url) = 0;
  // Replaces the script injected at document start; later loads get the new one.
  virtual void setUserScript(const std::string& script) = 0;
  // Evaluates `script` in the main frame asynchronously.
  virtual void evaluate(const std::string& script,
                        std::function<void(EvalResult)> completion = nullptr) = 0;
  // Has the web engine remove what it stored for the page (storage, caches), so that nothing it
  // still holds in memory is written back after the folders are gone; returns once that is done
  // or after a bounded wait.
  virtual void clearStoredData() {}
};

class Windows {
 public:
  virtual ~Windows() = default;
  // Creates the borderless, transparent, shadowless, always-on-top overlay over `frame`, on every
  // desktop, ignoring mouse events, not yet shown.
  virtual OverlayWindow* createOverlay(Rect frame) = 0;
  // Creates the web view filling `window` with no background of its own.
  virtual WebView* createWebView(OverlayWindow* window, const WebViewConfig& config) = 0;
};

// ---- Status item and menu --------------------------------------------------------------------

struct MenuItem {
  bool separator = false;
  std::string title;
  bool enabled = true;
  bool checked = false;
  std::function<void()> action;  // none: the item has no action
  std::string keyEquivalent;

  static MenuItem makeSeparator() {
    MenuItem item;
    item.separator = true;
    return item;
  }
};

struct Menu {
  std::vector<MenuItem> items;
};

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // Loads the image at `path` as the item's icon (template, 22 x 22). False when it cannot.
  virtual bool setIcon(const std::string& path) = 0;
  virtual void setTitle(const std::string& title) = 0;
  virtual void setMenu(Menu menu) = 0;
};

class StatusBar {
 public:
  virtual ~StatusBar() = default;
  virtual StatusItem* createItem() = 0;
};

// ---- Keyboard ---------------------------------------------------------------------------------

// Modifier flags in the shell's own numbering.
inline constexpr uint64_t kFlagShift = 0x20000;
inline constexpr uint64_t kFlagControl = 0x40000;
inline constexpr uint64_t kFlagOption = 0x80000;
inline constexpr uint64_t kFlagCommand = 0x100000;
inline constexpr uint64_t kModifierMask = 0x1E0000;

// One key-down as the tap sees it.
struct KeyEvent {
  enum class Type { keyDown, disabled };
  Type type = Type::keyDown;
  int64_t keyCode = 0;
  uint64_t flags = 0;
  bool autorepeat = false;
  int64_t userData = 0;  // the marker of the shell's own events, 0 for others
};

// What became of one chord of the interest when the hook tried to take it.
struct ChordGrab {
  enum class Outcome {
    grabbed,
    heldElsewhere,  // another program holds it
    noKey,          // the keyboard has no key for it
  };
  int64_t key = 0;
  uint64_t flags = 0;
  Outcome outcome = Outcome::grabbed;
  bool operator==(const ChordGrab&) const = default;
};

// A session-wide, active key-down hook on a dedicated thread.
class KeyTapService {
 public:
  virtual ~KeyTapService() = default;
  // Starts the hook on its own thread named `threadName`; `handle` runs there for each event and
  // returns true to swallow it. False when the system refuses the hook.
  virtual bool start(const std::string& threadName,
                     std::function<bool(const KeyEvent&)> handle) = 0;
  // Re-enables delivery after the system disabled the hook.
  virtual void reenable() = 0;
  // Ends the hook for good; its thread ends by itself. Safe when not running.
  virtual void stop() = 0;
  // The key codes and modifier sets that the hook must see (a hint for platforms that grab keys
  // rather than watch them all); called whenever the binding table changes. Any thread.
  virtual void setInterest(const std::vector<std::pair<int64_t, uint64_t>>& chords) = 0;
  // Where a hook that takes its chords one by one reports, chord by chord, what became of each
  // every time it has taken the interest (again); set before `start`. The report may come on
  // any thread. A hook that sees every key without taking any reports nothing.
  virtual void onChordsTaken(std::function<void(std::vector<ChordGrab>)> report) { (void)report; }
};

// Synthetic key events.
class KeyPoster {
 public:
  virtual ~KeyPoster() = default;
  // Modifier flags the session currently holds. Any thread.
  virtual uint64_t modifierFlags() = 0;
  // Posts one key event with exactly `flags` and `userData`: one half of a chord. False when the
  // event could not be made. Any thread.
  virtual bool postKey(int64_t keyCode, bool down, uint64_t flags, int64_t userData) = 0;
  // Posts a whole chord: the key's down and then its up, both with exactly `flags` and
  // `userData`. False when an event could not be made. Any thread.
  virtual bool tapKey(int64_t keyCode, uint64_t flags, int64_t userData) {
    const bool down = postKey(keyCode, true, flags, userData);
    const bool up = postKey(keyCode, false, flags, userData);
    return down && up;
  }
  // Types `text` (UTF-16) exactly into the application in front, whole, as synthetic input marked
  // with `userData` and with no modifier in effect. False when it could not be typed. Any thread.
  virtual bool typeText(const std::u16string& text, int64_t userData) = 0;
  // Why `typeText` could not type exactly into the application in front now (an input method
  // there would change the keys, say); none when it can. Any thread.
  virtual std::optional<std::string> typingObstacle() { return std::nullopt; }
  // The name of the application in front when it may ask the user to confirm a paste of text
  // with line breaks before it pastes (a terminal guarding against pasted commands); none when it
  // pastes such text at once or is not known to ask. Any thread.
  virtual std::optional<std::string> asksBeforePastingLines() { return std::nullopt; }
  // Posts the chord that pastes the clipboard into the application in front (its key-down and
  // key-up), marked with `userData`. Here key 9 with Command; a platform whose applications do
  // not all paste with one chord chooses it per application. False when it could not be posted.
  // Any thread.
  virtual bool postPaste(int64_t userData) {
    const bool down = postKey(9, true, kFlagCommand, userData);
    const bool up = postKey(9, false, kFlagCommand, userData);
    return down && up;
  }
  // Learns ahead which chord `postPaste` will post, during the pause before it, so that the
  // chord goes out at once when asked for moments later. Any thread.
  virtual void readyPaste() {}
};

// ---- Pasteboard, accessibility ---------------------------------------------------------------

// The pasteboard's contents as plain text, read up to a size.
struct PasteboardText {
  // The whole text (UTF-8, NUL characters included); none when the contents have no text, could
  // not be read, or are too long.
  std::optional<std::string> text;
  // The text is longer than the size asked for; reading stopped there.
  bool tooLong = false;
};

// `changeCount` and `setString` are called on the main thread. `types` and `string` read another
// application's contents, which may take long, so they are called off the main thread (one
// thread at a time) and never wait on it.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  virtual int64_t changeCount() = 0;
  // The type identifiers of the current contents; an empty list when there are none, and none at
  // all when the list could not be learnt (the owner refused, did not answer in time, or failed).
  virtual std::optional<std::vector<std::string>> types() = 0;
  // The current contents as plain text of at most `maxBytes` bytes; a longer text is not read
  // beyond that and comes back as too long.
  virtual PasteboardText string(size_t maxBytes) = 0;
  // Clears the pasteboard and puts `text` (whole, NUL characters included) on it as plain text.
  virtual void setString(const std::string& text) = 0;
  // Waits, on the calling thread (never the main thread), until another application has read the
  // text this process wrote at change count `count`, for at most `seconds`; true once it has.
  // Where the platform cannot tell, true at once.
  virtual bool waitUntilRead(int64_t count, double seconds) {
    (void)count;
    (void)seconds;
    return true;
  }
};

// An element of another application's accessibility tree.
class AXElement {
 public:
  virtual ~AXElement() = default;
  // (location, length) of the selection or caret.
  virtual std::optional<std::pair<int64_t, int64_t>> selectedTextRange() = 0;
  // Bounds of a text range, top-left-origin screen points.
  virtual std::optional<Rect> boundsForRange(int64_t location, int64_t length) = 0;
  virtual std::optional<std::string> stringForRange(int64_t location, int64_t length) = 0;
  virtual std::optional<Point> position() = 0;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // May this process watch and post keys and read other applications? Any thread.
  virtual bool isTrusted() = 0;
  // Same question; shows the system's prompt when the answer is no.
  virtual bool promptForTrust() = 0;
  // Bounds every following request of this thread, in seconds.
  virtual void setMessagingTimeout(float seconds) = 0;
  // The focused element of the frontmost application. Any thread.
  virtual std::shared_ptr<AXElement> focusedElement() = 0;
  // A probe may follow soon: the platform may get ready for it (open connections). Main thread;
  // never blocks.
  virtual void prepare() {}
  // The address of the system settings where the user grants the permission; none where the
  // platform has no such setting.
  virtual std::optional<std::string> settingsAddress() { return std::nullopt; }
  // Forgets the permission granted to the application `identifier`; where the platform keeps no
  // such record this does nothing. Blocks until done.
  virtual void resetPermission(const std::string& identifier) { (void)identifier; }
};

// ---- Workspace, login item, defaults, bundle, files, notifications ---------------------------

struct RunningApp {
  int64_t pid = 0;
  std::string name;
  uint64_t handle = 0;  // backend's own handle (for example a window id)
  bool operator==(const RunningApp&) const = default;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  virtual std::optional<RunningApp> frontmostApplication() = 0;
  virtual int64_t currentPid() = 0;
  virtual void activateSelf() = 0;
  virtual void deactivateSelf() = 0;
  virtual void activate(const RunningApp& app) = 0;
  // False when the address cannot be opened.
  virtual bool openURL(const std::string& url) = 0;
  // Starts the application at `path` as a new instance; `completion(ok)` on the main thread.
  virtual void openApplication(const std::string& path,
                               std::function<void(bool ok)> completion) = 0;
  // Ends the process.
  virtual void terminate() = 0;
  // `handler` runs on the main thread when the system asks the application to end (a quit signal,
  // the session ending); it is expected to finish what must not be lost and then `terminate`.
  // Without a handler such a request terminates at once.
  virtual void onQuitRequest(std::function<void()> handler) = 0;
  // Replaces this process with the application at `path`, started afresh. When that cannot be
  // done, this process goes on and `failed(error)` runs later on the main thread with the error's
  // description. Here: a new instance is started and, once it has, this process ends.
  virtual void relaunch(const std::string& path,
                        std::function<void(const std::string& error)> failed) {
    openApplication(path, [this, failed](bool ok) {
      if (ok) {
        terminate();
      } else if (failed) {
        failed("the application did not start");
      }
    });
  }
};

class LoginItem {
 public:
  enum class Status { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };
  virtual ~LoginItem() = default;
  virtual Status status() = 0;
  // Empty on success, else the error's description.
  virtual std::optional<std::string> registerItem() = 0;
  virtual std::optional<std::string> unregisterItem() = 0;
};

// Callable from any thread, one call at a time.
class Defaults {
 public:
  virtual ~Defaults() = default;
  // The text stored under `key`; none when nothing is stored there or what is stored is not text.
  virtual std::optional<std::string> string(const std::string& key) = 0;
  // Empty on success, else the error's description.
  virtual std::optional<std::string> setString(const std::string& key,
                                               const std::string& value) = 0;
  virtual void removeDomain(const std::string& identifier) = 0;
  // Whether anything is stored under `key`, text or not.
  virtual bool contains(const std::string& key) { return string(key).has_value(); }
  // Copies the value stored under `key` aside, to a record with a time-stamped name, so that a
  // value the shell cannot read survives the next write. Returns where it went; none on failure.
  virtual std::optional<std::string> keepAside(const std::string& key) {
    (void)key;
    return std::nullopt;
  }
};

class Bundle {
 public:
  virtual ~Bundle() = default;
  virtual std::optional<std::string> identifier() = 0;
  virtual std::optional<std::string> shortVersion() = 0;
  virtual std::string resourceDirectory() = 0;
  // The bundle's own location (the directory that is swapped by an update).
  virtual std::string location() = 0;
  // Path of the resource `name`.`type`, when it exists.
  virtual std::optional<std::string> resourcePath(const std::string& name,
                                                  const std::string& type) = 0;
  // The running executable's own path; empty when it is not known.
  virtual std::string executable() { return {}; }
};

// Plain file operations; callable from any thread.
class Files {
 public:
  virtual ~Files() = default;
  virtual std::string homeDirectory() = 0;
  virtual std::string temporaryDirectory() = 0;
  // Empty on success, else the error's description.
  virtual std::optional<std::string> createDirectory(const std::string& path) = 0;
  virtual std::optional<std::string> move(const std::string& from, const std::string& to) = 0;
  virtual std::optional<std::string> remove(const std::string& path) = 0;
  virtual std::optional<std::string> trash(const std::string& path) = 0;
  // Entry names, hidden ones included, in the file system's order; none when it cannot be listed.
  virtual std::optional<std::vector<std::string>> list(const std::string& directory) = 0;
  // Where this platform keeps the data of the application `identifier` outside its settings
  // (web storage, caches, saved window state), in the order they are removed on uninstall.
  virtual std::vector<std::string> traceLocations(const std::string& identifier) = 0;

  // What `path` names, a final symbolic link not followed.
  enum class Kind { missing, file, directory, symlink, other };
  virtual Kind kind(const std::string& path) {
    (void)path;
    return Kind::missing;
  }
  // The contents of the regular file `path`; none when it cannot be read or holds more than
  // `limit` bytes.
  virtual std::optional<std::string> read(const std::string& path, size_t limit) {
    (void)path;
    (void)limit;
    return std::nullopt;
  }
  // The SHA-256 digest of the regular file `path` in lowercase hexadecimal; none when it cannot
  // be read.
  virtual std::optional<std::string> sha256(const std::string& path) {
    (void)path;
    return std::nullopt;
  }
  // Removes one file, symbolic link or empty directory, never a directory that holds anything.
  // Empty on success, else the error's description.
  virtual std::optional<std::string> removeEntry(const std::string& path) {
    (void)path;
    return "not supported";
  }
};

// An installed package of the system's package manager.
struct SystemPackage {
  std::string name;
  // The command a user types to remove it.
  std::string removeCommand;
};

class Packages {
 public:
  virtual ~Packages() = default;
  // The installed package that owns the file at `path`; none when no package does.
  virtual std::optional<SystemPackage> owner(const std::string& path) = 0;
};

class Notifications {
 public:
  virtual ~Notifications() = default;
  // `handler` runs on the main thread each time `name` is posted by any process.
  virtual void observe(const std::string& name, std::function<void()> handler) = 0;
};

class Alerts {
 public:
  virtual ~Alerts() = default;
  // Shows a modal warning with `buttons` in order; returns the index of the button chosen, or -1
  // when the alert was closed another way.
  virtual int runModal(const std::string& message, const std::string& informative,
                       const std::vector<std::string>& buttons) = 0;
};

// ---- Single instance ------------------------------------------------------------------------

// This process is the user's one running instance of the application: the backend settles that
// before the platform opens anything, and a later start of the application asks this one to show
// itself instead of running beside it.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // `handler` runs on the main thread each time a later start asks this instance to show itself;
  // it replaces any earlier handler. A request that came before there was a handler runs it once,
  // at once.
  virtual void onActivate(std::function<void()> handler) = 0;
  // Stops being the running instance, so that the next start (the new build after an update)
  // takes over; later starts are no longer answered.
  virtual void release() = 0;
};

// ---- The whole platform ----------------------------------------------------------------------

struct Platform {
  MainQueue* mainQueue = nullptr;
  Timers* timers = nullptr;
  Clock* clock = nullptr;
  Screens* screens = nullptr;
  Windows* windows = nullptr;
  StatusBar* statusBar = nullptr;
  KeyTapService* keyTapService = nullptr;
  KeyPoster* keyPoster = nullptr;
  Pasteboard* pasteboard = nullptr;
  Accessibility* accessibility = nullptr;
  Workspace* workspace = nullptr;
  LoginItem* loginItem = nullptr;
  Defaults* defaults = nullptr;
  Bundle* bundle = nullptr;
  Files* files = nullptr;
  Notifications* notifications = nullptr;
  Alerts* alerts = nullptr;
  // None where the system has no package manager.
  Packages* packages = nullptr;
  SingleInstance* singleInstance = nullptr;
  // Makes a serial queue labelled `label`.
  std::function<std::unique_ptr<SerialQueue>(const std::string& label)> makeSerialQueue;
};

}  // namespace vantrel::platform
