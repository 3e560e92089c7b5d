// A deterministic, single-threaded platform for tests.
//
// Time is virtual: timers fire and sleeps pass only when the test advances the clock. The main
// queue and every serial queue are pumped by the test; `postSync` from a serial queue runs the task
// at once (everything runs on the test's thread). What the shell does is recorded for assertions,
// and handles let a test play the user and the system.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vantrel::sim {

// Lower-case hexadecimal of a digest, as sha256sum prints it.
std::string hexDigest(const unsigned char* bytes, size_t size);

using namespace vantrel::platform;

class SimPlatform;

// ---- Time ----

class SimClock final : public Clock {
 public:
  double wallSeconds() override { return wall; }
  double monotonicSeconds() override { return mono; }
  void sleepMicros(uint32_t micros) override;
  double wall = 1765800000.0;
  double mono = 1000.0;
  // Every sleep, in microseconds, in order.
  std::vector<uint32_t> sleeps;
  // Runs after every sleep (a test can let the user release a key meanwhile).
  std::function<void()> onSleep;
};

class SimMainQueue final : public MainQueue {
 public:
  void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  void postSync(std::function<void()> task) override {
    ++syncHops;
    task();
  }
  // Runs queued tasks, including those they queue, until none is left. Returns how many ran.
  int pump();
  std::deque<std::function<void()>> tasks;
  int syncHops = 0;
};

class SimTimer final : public Timer {
 public:
  void stop() override { stopped = true; }
  double interval = 0;
  bool repeats = false;
  double due = 0;
  bool stopped = false;
  std::function<void()> fire;
};

class SimTimers final : public Timers {
 public:
  explicit SimTimers(SimClock& clock) : clock_(clock) {}
  std::shared_ptr<Timer> schedule(double seconds, bool repeats,
                                  std::function<void()> fire) override;
  // Live timers (not stopped, not spent).
  std::vector<std::shared_ptr<SimTimer>> live() const;
  std::vector<std::shared_ptr<SimTimer>> all;
  std::vector<std::string>* journal = nullptr;

 private:
  SimClock& clock_;
};

class SimSerialQueue final : public SerialQueue {
 public:
  explicit SimSerialQueue(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void async(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  int runAll();
  std::deque<std::function<void()>> tasks;

 private:
  std::string label_;
};

// ---- Screens, windows, web view ----

class SimScreens final : public Screens {
 public:
  std::vector<Screen> screens() override { return list; }
  std::optional<Screen> mainScreen() override { return main; }
  void onChange(std::function<void()> handler) override {
    if (journal) journal->push_back("observe screens");
    handlers.push_back(std::move(handler));
  }
  Point pointerLocation() override { return pointer; }
  // Plays a change of the arrangement: replaces the list and notifies.
  void change(std::vector<Screen> screens);
  std::vector<Screen> list;
  std::optional<Screen> main;
  Point pointer;
  std::vector<std::function<void()>> handlers;
  std::vector<std::string>* journal = nullptr;
};

class SimOverlayWindow final : public OverlayWindow {
 public:
  Rect frame() override { return rect; }
  void setFrame(Rect frame) override {
    rect = frame;
    frames.push_back(frame);
  }
  void setIgnoresMouseEvents(bool ignore) override { ignoresMouseEvents = ignore; }
  void makeKeyAndOrderFront() override {
    isKey = true;
    ++keyCount;
  }
  void orderFrontRegardless() override {
    visible = true;
    if (journal) journal->push_back("order front");
  }
  void setCaptureRect(std::optional<Rect> capture) override { captureRect = capture; }
  Rect rect;
  std::optional<Rect> captureRect;
  std::vector<Rect> frames;
  bool ignoresMouseEvents = false;
  bool isKey = false;
  int keyCount = 0;
  bool visible = false;
  std::vector<std::string>* journal = nullptr;
};

class SimWebView final : public WebView {
 public:
  void load(const std::string& url) override {
    loaded.push_back(url);
    if (journal) journal->push_back("load " + url);
  }
  void setUserScript(const std::string& script) override {
    config.userScript = script;
    if (journal) journal->push_back("user script");
  }
  void evaluate(const std::string& script, std::function<void(EvalResult)> completion) override;
  void clearStoredData() override {
    if (journal) journal->push_back("clear web data");
  }
  // Plays the page posting a message.
  void post(const nlohmann::json& body) { config.onMessage(body); }
  // Plays the page's process ending.
  void endProcess(WebProcessEnd reason) {
    if (config.onProcessEnded) config.onProcessEnded(reason);
  }
  WebViewConfig config;
  std::vector<std::string> loaded;
  std::vector<std::string> scripts;
  // The answer given to evaluations with a completion.
  EvalResult nextResult;
  std::vector<std::string>* journal = nullptr;
};

class SimWindows final : public Windows {
 public:
  OverlayWindow* createOverlay(Rect frame) override;
  WebView* createWebView(OverlayWindow* window, const WebViewConfig& config) override;
  std::vector<std::unique_ptr<SimOverlayWindow>> windows;
  std::vector<std::unique_ptr<SimWebView>> webViews;
  std::vector<std::string>* journal = nullptr;
};

// ---- Status item ----

class SimStatusItem final : public StatusItem {
 public:
  bool setIcon(const std::string& path) override;
  void setTitle(const std::string& text) override {
    title = text;
    if (journal) journal->push_back("title " + text);
  }
  void setMenu(Menu newMenu) override {
    menu = std::move(newMenu);
    ++menuCount;
  }
  // Titles of the current menu, "-" for separators.
  std::vector<std::string> titles() const;
  // Runs the action of the item titled `title`; false when there is none.
  bool choose(const std::string& title);
  std::optional<std::string> icon;
  std::string title;
  Menu menu;
  int menuCount = 0;
  bool iconLoads = true;
  std::vector<std::string>* journal = nullptr;
};

class SimStatusBar final : public StatusBar {
 public:
  StatusItem* createItem() override;
  std::vector<std::unique_ptr<SimStatusItem>> items;
  std::vector<std::string>* journal = nullptr;
};

// ---- Keyboard ----

class SimKeyTapService final : public KeyTapService {
 public:
  bool start(const std::string& threadName, std::function<bool(const KeyEvent&)> handle) override;
  void reenable() override { ++reenables; }
  void stop() override;
  // While running, reports each chord of the new interest as taken unless `heldElsewhere` or
  // `noKey` names it.
  void setInterest(const std::vector<std::pair<int64_t, uint64_t>>& chords) override;
  void onChordsTaken(std::function<void(std::vector<ChordGrab>)> report) override {
    report_ = std::move(report);
  }
  // Plays one key event through the hook; returns whether it was swallowed (false when the hook
  // is not running).
  bool deliver(const KeyEvent& event);
  bool refuse = false;
  bool running = false;
  int starts = 0;
  int stops = 0;
  int reenables = 0;
  std::string threadName;
  std::vector<std::pair<int64_t, uint64_t>> interest;
  // Chords another program holds, and chords the keyboard has no key for.
  std::vector<std::pair<int64_t, uint64_t>> heldElsewhere;
  std::vector<std::pair<int64_t, uint64_t>> noKey;
  std::vector<std::string>* journal = nullptr;

 private:
  std::function<bool(const KeyEvent&)> handle_;
  std::function<void(std::vector<ChordGrab>)> report_;
};

struct PostedKey {
  int64_t keyCode;
  bool down;
  uint64_t flags;
  int64_t userData;
  std::u16string unicode;
  bool operator==(const PostedKey&) const = default;
};

class SimKeyPoster final : public KeyPoster {
 public:
  explicit SimKeyPoster(SimClock& clock) : clock_(clock) {}
  // Posting a Command key (54 or 55) holds or releases Command in `flags`, as the system would.
  uint64_t modifierFlags() override { return flags; }
  bool postKey(int64_t keyCode, bool down, uint64_t eventFlags, int64_t userData) override;
  // Recorded as the one key-down and key-up of the carrier key 0 that carry the whole text.
  bool typeText(const std::u16string& text, int64_t userData) override;
  std::optional<std::string> typingObstacle() override { return obstacle; }
  std::optional<std::string> asksBeforePastingLines() override { return linesAsker; }
  // Key 9 with Command, as every application here pastes; counted in `pastes`.
  bool postPaste(int64_t userData) override;
  // Recorded in `readiedAt`; takes `readyCost` virtual seconds.
  void readyPaste() override;

 private:
  bool post(int64_t keyCode, bool down, uint64_t eventFlags, int64_t userData,
            const std::u16string& unicode);

 public:
  uint64_t flags = 0;
  // Every post fails; or only typing text does.
  bool fail = false;
  bool failTyping = false;
  // What `typingObstacle` answers.
  std::optional<std::string> obstacle;
  // What `asksBeforePastingLines` answers.
  std::optional<std::string> linesAsker;
  std::vector<PostedKey> posted;
  int pastes = 0;
  // The virtual monotonic seconds of each `readyPaste`, and what one costs.
  std::vector<double> readiedAt;
  double readyCost = 0;
  // The virtual time of each post, in microseconds since the clock's start.
  std::vector<double> postedAt;
  // When set, every posted event is also played through this tap (as the system would).
  SimKeyTapService* tap = nullptr;

 private:
  SimClock& clock_;
};

// ---- Pasteboard, accessibility ----

class SimPasteboard final : public Pasteboard {
 public:
  int64_t changeCount() override { return count; }
  std::optional<std::vector<std::string>> types() override;
  PasteboardText string(size_t maxBytes) override;
  void setString(const std::string& value) override;
  // Records the wait; the application in front takes `readDelayMicros` of virtual time to read the
  // text, and never reads it when `readBack` is false (the wait then takes all of `seconds`).
  bool waitUntilRead(int64_t count, double seconds) override;
  // Plays another application copying; no `types` plays an owner whose type list cannot be had.
  void copy(std::optional<std::string> value,
            std::optional<std::vector<std::string>> types = std::vector<std::string>{
                "public.utf8-plain-text"});
  int64_t count = 7;
  std::optional<std::vector<std::string>> typeList = std::vector<std::string>{};
  std::optional<std::string> text;
  // How often the text was read.
  int reads = 0;
  SimClock* clock = nullptr;
  bool readBack = true;
  uint32_t readDelayMicros = 0;
  // "wait <count>" for every `waitUntilRead`.
  std::vector<std::string> waits;
  // Runs at the start of every read of the types or the text (a test can play a slow owner, or a
  // copy made while a read is under way).
  std::function<void()> onRead;
};

class SimAXElement final : public AXElement {
 public:
  std::optional<std::pair<int64_t, int64_t>> selectedTextRange() override { return range; }
  std::optional<Rect> boundsForRange(int64_t location, int64_t length) override;
  std::optional<std::string> stringForRange(int64_t location, int64_t length) override;
  std::optional<Point> position() override { return origin; }
  std::optional<std::pair<int64_t, int64_t>> range;
  std::map<std::pair<int64_t, int64_t>, Rect> bounds;
  std::map<std::pair<int64_t, int64_t>, std::string> strings;
  std::optional<Point> origin;
  // Virtual seconds each request takes.
  double cost = 0;
  SimClock* clock = nullptr;
  int requests = 0;
};

class SimAccessibility final : public Accessibility {
 public:
  bool isTrusted() override { return trusted; }
  bool promptForTrust() override {
    ++prompts;
    if (journal) journal->push_back("prompt");
    return trusted;
  }
  void setMessagingTimeout(float seconds) override { timeout = seconds; }
  std::shared_ptr<AXElement> focusedElement() override {
    ++focusRequests;
    focusRequestedAt.push_back(clock ? clock->mono : 0);
    return focused;
  }
  void prepare() override { preparedAt.push_back(clock ? clock->mono : 0); }
  std::optional<std::string> settingsAddress() override { return settingsURL; }
  void resetPermission(const std::string& identifier) override {
    if (journal) journal->push_back("reset permission " + identifier);
  }
  std::optional<std::string> settingsURL =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
  bool trusted = true;
  int prompts = 0;
  float timeout = 0;
  int focusRequests = 0;
  // Virtual monotonic seconds of each focusedElement and prepare.
  std::vector<double> focusRequestedAt;
  std::vector<double> preparedAt;
  SimClock* clock = nullptr;
  std::shared_ptr<SimAXElement> focused;
  std::vector<std::string>* journal = nullptr;
};

// ---- Workspace and the rest ----

class SimWorkspace final : public Workspace {
 public:
  std::optional<RunningApp> frontmostApplication() override { return frontmost; }
  int64_t currentPid() override { return pid; }
  void activateSelf() override;
  void deactivateSelf() override;
  void activate(const RunningApp& app) override;
  bool openURL(const std::string& url) override;
  void openApplication(const std::string& path, std::function<void(bool ok)> completion) override;
  void terminate() override;
  void onQuitRequest(std::function<void()> handler) override { quitHandler = std::move(handler); }
  // Plays the system asking the application to end.
  void requestQuit() {
    if (quitHandler) {
      quitHandler();
    } else {
      terminate();
    }
  }
  std::function<void()> quitHandler;
  // Records the path; without `relaunchError` the process counts as replaced (`terminated`), with
  // it `failed` gets that error on the main queue.
  void relaunch(const std::string& path,
                std::function<void(const std::string& error)> failed) override;
  std::optional<RunningApp> frontmost;
  int64_t pid = 4242;
  std::vector<std::string> opened;
  std::vector<std::string> launched;
  bool launchSucceeds = true;
  bool terminated = false;
  std::vector<std::string> relaunched;
  std::optional<std::string> relaunchError;
  std::vector<std::string>* journal = nullptr;
  SimMainQueue* mainQueue = nullptr;
  // "activateSelf", "deactivateSelf", "activate <pid>" in order.
  std::vector<std::string> activations;
};

class SimLoginItem final : public LoginItem {
 public:
  Status status() override { return current; }
  std::optional<std::string> registerItem() override;
  std::optional<std::string> unregisterItem() override;
  Status current = Status::notRegistered;
  std::optional<std::string> failure;
  std::vector<std::string>* journal = nullptr;
};

class SimDefaults final : public Defaults {
 public:
  std::optional<std::string> string(const std::string& key) override;
  std::optional<std::string> setString(const std::string& key, const std::string& value) override;
  void removeDomain(const std::string& identifier) override;
  bool contains(const std::string& key) override;
  std::optional<std::string> keepAside(const std::string& key) override;
  std::map<std::string, std::string> values;
  // Stored values that are not text (a number, an object), as another program may leave them.
  std::map<std::string, nlohmann::json> otherValues;
  // Every successful write, "key=value", in order.
  std::vector<std::string> writes;
  // When set, writes fail with this description and store nothing.
  std::optional<std::string> writeFailure;
  // When set, keeping a value aside fails.
  bool keepAsideFails = false;
  std::vector<std::string>* journal = nullptr;
};

class SimBundle final : public Bundle {
 public:
  std::optional<std::string> identifier() override { return id; }
  std::optional<std::string> shortVersion() override { return version; }
  std::string resourceDirectory() override { return resources; }
  std::string location() override { return path; }
  std::optional<std::string> resourcePath(const std::string& name,
                                          const std::string& type) override;
  std::string executable() override { return executablePath; }
  std::optional<std::string> id = "dev.orrinlake.vantrel";
  std::optional<std::string> version = "1.2.0";
  std::string resources = "/Applications/Vantrel.app/Contents/Resources";
  std::string path = "/Applications/Vantrel.app";
  std::string executablePath = "/Applications/Vantrel.app/Contents/MacOS/Vantrel";
  // Resource names ("tray.png") that exist.
  std::vector<std::string> present = {"tray.png"};
};

class SimFiles final : public Files {
 public:
  std::string homeDirectory() override { return home; }
  std::string temporaryDirectory() override { return tmp; }
  std::optional<std::string> createDirectory(const std::string& path) override;
  std::optional<std::string> move(const std::string& from, const std::string& to) override;
  std::optional<std::string> remove(const std::string& path) override;
  std::optional<std::string> trash(const std::string& path) override;
  std::optional<std::vector<std::string>> list(const std::string& directory) override;
  std::vector<std::string> traceLocations(const std::string& identifier) override;
  // A path in `links` is a symbolic link, one in `listings` a directory, one in `contents` or
  // `existing` a file.
  Kind kind(const std::string& path) override;
  std::optional<std::string> read(const std::string& path, size_t limit) override;
  std::optional<std::string> sha256(const std::string& path) override;
  // Journals "remove entry <path>"; refuses a directory whose listing is not empty.
  std::optional<std::string> removeEntry(const std::string& path) override;
  std::string home = "/Users/tester";
  std::string tmp = "/tmp";
  // Paths that exist; directories end without "/".
  std::vector<std::string> existing;
  std::map<std::string, std::vector<std::string>> listings;
  std::map<std::string, std::string> contents;
  std::vector<std::string> links;
  std::vector<std::string>* journal = nullptr;
  // Operations ("remove <path>") that fail.
  std::vector<std::string> failing;
};

class SimNotifications final : public Notifications {
 public:
  void observe(const std::string& name, std::function<void()> handler) override;
  // Plays another process posting `name`; false when nobody listens.
  bool post(const std::string& name);
  std::vector<std::string> names;
  std::map<std::string, std::vector<std::function<void()>>> handlers;
};

class SimPackages final : public Packages {
 public:
  std::optional<SystemPackage> owner(const std::string& path) override {
    auto it = owners.find(path);
    if (it == owners.end()) return std::nullopt;
    return it->second;
  }
  // Owned file -> its package.
  std::map<std::string, SystemPackage> owners;
};

class SimAlerts final : public Alerts {
 public:
  int runModal(const std::string& message, const std::string& informative,
               const std::vector<std::string>& buttons) override;
  struct Shown {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;
  };
  std::vector<Shown> shown;
  int answer = 0;
};

class SimSingleInstance final : public SingleInstance {
 public:
  void onActivate(std::function<void()> handler) override;
  void release() override;
  // Plays a later start of the application asking this instance to show itself; false when it
  // was released.
  bool activate();
  std::function<void()> handler;
  bool pending = false;
  bool released = false;
  std::vector<std::string>* journal = nullptr;
};

// ---- The whole simulated platform ----

class SimPlatform {
 public:
  SimPlatform();
  Platform& platform() { return platform_; }

  // Advances virtual time by `seconds`, firing due timers in order and pumping the main queue
  // after each.
  void advance(double seconds);
  // Pumps the main queue and every serial queue until all are idle.
  void settle();
  // The serial queue labelled `label`, if one was made.
  SimSerialQueue* queue(const std::string& label);

  SimClock clock;
  SimMainQueue mainQueue;
  SimTimers timers{clock};
  SimScreens screens;
  SimWindows windows;
  SimStatusBar statusBar;
  SimKeyTapService keyTapService;
  SimKeyPoster keyPoster{clock};
  SimPasteboard pasteboard;
  SimAccessibility accessibility;
  SimWorkspace workspace;
  SimLoginItem loginItem;
  SimDefaults defaults;
  SimBundle bundle;
  SimFiles files;
  SimNotifications notifications;
  SimAlerts alerts;
  SimPackages packages;
  SimSingleInstance singleInstance;
  std::vector<SimSerialQueue*> queues;
  // One ordered record of side effects across the workspace, files, defaults and login item.
  std::vector<std::string> journal;

 private:
  Platform platform_;
  std::vector<std::unique_ptr<SimSerialQueue>> ownedQueues_;
};

}  // namespace vantrel::sim
