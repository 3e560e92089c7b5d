#include "platform/sim/sim_platform.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <sodium.h>

namespace vantrel::sim {

std::string hexDigest(const unsigned char* bytes, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

void SimClock::sleepMicros(uint32_t micros) {
  sleeps.push_back(micros);
  wall += micros / 1e6;
  mono += micros / 1e6;
  if (onSleep) onSleep();
}

int SimMainQueue::pump() {
  int ran = 0;
  while (!tasks.empty()) {
    auto task = std::move(tasks.front());
    tasks.pop_front();
    task();
    ++ran;
  }
  return ran;
}

std::shared_ptr<Timer> SimTimers::schedule(double seconds, bool repeats,
                                           std::function<void()> fire) {
  auto timer = std::make_shared<SimTimer>();
  timer->interval = seconds;
  timer->repeats = repeats;
  timer->due = clock_.mono + seconds;
  timer->fire = std::move(fire);
  all.push_back(timer);
  if (journal) {
    journal->push_back(std::string(repeats ? "every " : "after ") + std::to_string(seconds));
  }
  return timer;
}

std::vector<std::shared_ptr<SimTimer>> SimTimers::live() const {
  std::vector<std::shared_ptr<SimTimer>> result;
  for (const auto& timer : all) {
    if (!timer->stopped) result.push_back(timer);
  }
  return result;
}

int SimSerialQueue::runAll() {
  int ran = 0;
  while (!tasks.empty()) {
    auto task = std::move(tasks.front());
    tasks.pop_front();
    task();
    ++ran;
  }
  return ran;
}

void SimScreens::change(std::vector<Screen> screens) {
  list = std::move(screens);
  for (auto& handler : handlers) handler();
}

void SimWebView::evaluate(const std::string& script, std::function<void(EvalResult)> completion) {
  scripts.push_back(script);
  if (completion) completion(nextResult);
}

OverlayWindow* SimWindows::createOverlay(Rect frame) {
  auto window = std::make_unique<SimOverlayWindow>();
  window->rect = frame;
  window->ignoresMouseEvents = true;
  if (journal) journal->push_back("window");
  window->journal = journal;
  windows.push_back(std::move(window));
  return windows.back().get();
}

WebView* SimWindows::createWebView(OverlayWindow*, const WebViewConfig& config) {
  auto view = std::make_unique<SimWebView>();
  view->config = config;
  if (journal) journal->push_back("web view");
  view->journal = journal;
  webViews.push_back(std::move(view));
  return webViews.back().get();
}

bool SimStatusItem::setIcon(const std::string& path) {
  if (!iconLoads) return false;
  icon = path;
  if (journal) journal->push_back("icon " + path);
  return true;
}

std::vector<std::string> SimStatusItem::titles() const {
  std::vector<std::string> result;
  for (const auto& item : menu.items) result.push_back(item.separator ? "-" : item.title);
  return result;
}

bool SimStatusItem::choose(const std::string& wanted) {
  for (const auto& item : menu.items) {
    if (!item.separator && item.title == wanted && item.enabled && item.action) {
      auto action = item.action;  // the action may replace the menu
      action();
      return true;
    }
  }
  return false;
}

StatusItem* SimStatusBar::createItem() {
  if (journal) journal->push_back("status item");
  items.push_back(std::make_unique<SimStatusItem>());
  items.back()->journal = journal;
  return items.back().get();
}

bool SimKeyTapService::start(const std::string& name, std::function<bool(const KeyEvent&)> handle) {
  if (journal) journal->push_back("tap start");
  if (refuse) return false;
  ++starts;
  running = true;
  threadName = name;
  handle_ = std::move(handle);
  return true;
}

void SimKeyTapService::stop() {
  if (journal) journal->push_back("tap stop");
  ++stops;
  running = false;
  handle_ = nullptr;
}

void SimKeyTapService::setInterest(const std::vector<std::pair<int64_t, uint64_t>>& chords) {
  interest = chords;
  if (!running || !report_) return;
  auto names = [](const auto& list, const std::pair<int64_t, uint64_t>& chord) {
    return std::find(list.begin(), list.end(), chord) != list.end();
  };
  std::vector<ChordGrab> report;
  for (const auto& chord : chords) {
    ChordGrab grab{chord.first, chord.second, ChordGrab::Outcome::grabbed};
    if (names(noKey, chord)) grab.outcome = ChordGrab::Outcome::noKey;
    if (names(heldElsewhere, chord)) grab.outcome = ChordGrab::Outcome::heldElsewhere;
    report.push_back(grab);
  }
  report_(std::move(report));
}

bool SimKeyTapService::deliver(const KeyEvent& event) {
  if (!running || !handle_) return false;
  return handle_(event);
}

bool SimKeyPoster::postKey(int64_t keyCode, bool down, uint64_t eventFlags, int64_t userData) {
  return post(keyCode, down, eventFlags, userData, u"");
}

bool SimKeyPoster::typeText(const std::u16string& text, int64_t userData) {
  if (failTyping) return false;
  return post(0, true, 0, userData, text) && post(0, false, 0, userData, text);
}

bool SimKeyPoster::postPaste(int64_t userData) {
  ++pastes;
  return KeyPoster::postPaste(userData);
}

void SimKeyPoster::readyPaste() {
  readiedAt.push_back(clock_.mono);
  clock_.mono += readyCost;
}

bool SimKeyPoster::post(int64_t keyCode, bool down, uint64_t eventFlags, int64_t userData,
                        const std::u16string& unicode) {
  if (fail) return false;
  posted.push_back({keyCode, down, eventFlags, userData, unicode});
  if (keyCode == 54 || keyCode == 55) {
    flags = down ? (flags | kFlagCommand) : (flags & ~kFlagCommand);
  }
  postedAt.push_back(clock_.mono * 1e6);
  if (tap && down) {
    KeyEvent event;
    event.keyCode = keyCode;
    event.flags = eventFlags;
    event.userData = userData;
    tap->deliver(event);
  }
  return true;
}

void SimPasteboard::setString(const std::string& value) {
  ++count;
  text = value;
  typeList = {"public.utf8-plain-text"};
}

bool SimPasteboard::waitUntilRead(int64_t waitedCount, double seconds) {
  waits.push_back("wait " + std::to_string(waitedCount));
  const auto limit = static_cast<uint32_t>(seconds * 1e6);
  const uint32_t took = readBack ? std::min(readDelayMicros, limit) : limit;
  if (clock && took > 0) clock->sleepMicros(took);
  return readBack && readDelayMicros <= limit;
}

void SimPasteboard::copy(std::optional<std::string> value,
                         std::optional<std::vector<std::string>> types) {
  ++count;
  text = std::move(value);
  typeList = std::move(types);
}

std::optional<std::vector<std::string>> SimPasteboard::types() {
  if (onRead) onRead();
  return typeList;
}

PasteboardText SimPasteboard::string(size_t maxBytes) {
  if (onRead) onRead();
  ++reads;
  if (text && text->size() > maxBytes) return {std::nullopt, true};
  return {text, false};
}

std::optional<Rect> SimAXElement::boundsForRange(int64_t location, int64_t length) {
  ++requests;
  if (clock) clock->sleepMicros(static_cast<uint32_t>(cost * 1e6));
  auto it = bounds.find({location, length});
  if (it == bounds.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> SimAXElement::stringForRange(int64_t location, int64_t length) {
  ++requests;
  auto it = strings.find({location, length});
  if (it == strings.end()) return std::nullopt;
  return it->second;
}

void SimWorkspace::activateSelf() {
  activations.push_back("activateSelf");
}
void SimWorkspace::deactivateSelf() {
  activations.push_back("deactivateSelf");
}
void SimWorkspace::activate(const RunningApp& app) {
  activations.push_back("activate " + std::to_string(app.pid));
}

bool SimWorkspace::openURL(const std::string& url) {
  opened.push_back(url);
  if (journal) journal->push_back("open " + url);
  return true;
}

void SimWorkspace::openApplication(const std::string& path,
                                   std::function<void(bool ok)> completion) {
  launched.push_back(path);
  if (journal) journal->push_back("launch " + path);
  bool ok = launchSucceeds;
  if (mainQueue) {
    mainQueue->post([completion, ok] { completion(ok); });
  } else {
    completion(ok);
  }
}

void SimWorkspace::terminate() {
  terminated = true;
  if (journal) journal->push_back("terminate");
}

void SimWorkspace::relaunch(const std::string& path,
                            std::function<void(const std::string& error)> failed) {
  relaunched.push_back(path);
  if (journal) journal->push_back("relaunch " + path);
  if (!relaunchError) {
    terminated = true;
    return;
  }
  auto answer = [failed, error = *relaunchError] {
    if (failed) failed(error);
  };
  if (mainQueue) {
    mainQueue->post(answer);
  } else {
    answer();
  }
}

std::optional<std::string> SimLoginItem::registerItem() {
  if (journal) journal->push_back("login register");
  if (failure) return failure;
  current = Status::enabled;
  return std::nullopt;
}

std::optional<std::string> SimLoginItem::unregisterItem() {
  if (journal) journal->push_back("login unregister");
  if (failure) return failure;
  current = Status::notRegistered;
  return std::nullopt;
}

std::optional<std::string> SimDefaults::string(const std::string& key) {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> SimDefaults::setString(const std::string& key,
                                                  const std::string& value) {
  if (writeFailure) return writeFailure;
  otherValues.erase(key);
  values[key] = value;
  writes.push_back(key + "=" + value);
  return std::nullopt;
}

bool SimDefaults::contains(const std::string& key) {
  return values.count(key) > 0 || otherValues.count(key) > 0;
}

std::optional<std::string> SimDefaults::keepAside(const std::string& key) {
  if (keepAsideFails) return std::nullopt;
  std::string bytes;
  if (auto it = values.find(key); it != values.end()) {
    bytes = it->second;
  } else if (auto other = otherValues.find(key); other != otherValues.end()) {
    bytes = other->second.dump();
  } else {
    return std::nullopt;
  }
  std::string name = key + ".unreadable-1";
  values[name] = bytes;
  if (journal) journal->push_back("keep aside " + key);
  return name;
}

void SimDefaults::removeDomain(const std::string& identifier) {
  if (journal) journal->push_back("defaults remove " + identifier);
  values.clear();
  otherValues.clear();
}

std::optional<std::string> SimBundle::resourcePath(const std::string& name,
                                                   const std::string& type) {
  std::string file = name + "." + type;
  if (std::find(present.begin(), present.end(), file) == present.end()) return std::nullopt;
  return resources + "/" + file;
}

namespace {

class QueueHandle final : public SerialQueue {
 public:
  explicit QueueHandle(SimSerialQueue& queue) : queue_(queue) {}
  const std::string& label() const override { return queue_.label(); }
  void async(std::function<void()> task) override { queue_.async(std::move(task)); }

 private:
  SimSerialQueue& queue_;
};

std::optional<std::string> act(std::vector<std::string>* journal,
                               const std::vector<std::string>& failing, const std::string& what) {
  if (journal) journal->push_back(what);
  if (std::find(failing.begin(), failing.end(), what) != failing.end()) {
    return "failed: " + what;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> SimFiles::createDirectory(const std::string& path) {
  auto error = act(journal, failing, "mkdir " + path);
  if (!error) existing.push_back(path);
  return error;
}

std::optional<std::string> SimFiles::move(const std::string& from, const std::string& to) {
  auto error = act(journal, failing, "move " + from + " -> " + to);
  if (error) return error;
  auto it = std::find(existing.begin(), existing.end(), from);
  if (it == existing.end()) return "no such file: " + from;
  *it = to;
  return std::nullopt;
}

std::optional<std::string> SimFiles::remove(const std::string& path) {
  auto error = act(journal, failing, "remove " + path);
  if (error) return error;
  auto it = std::find(existing.begin(), existing.end(), path);
  if (it == existing.end()) return "no such file: " + path;
  existing.erase(it);
  return std::nullopt;
}

std::optional<std::string> SimFiles::trash(const std::string& path) {
  auto error = act(journal, failing, "trash " + path);
  if (error) return error;
  auto it = std::find(existing.begin(), existing.end(), path);
  if (it != existing.end()) existing.erase(it);
  return std::nullopt;
}

std::optional<std::vector<std::string>> SimFiles::list(const std::string& directory) {
  auto it = listings.find(directory);
  if (it == listings.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> SimFiles::traceLocations(const std::string& identifier) {
  return {home + "/Library/WebKit/" + identifier, home + "/Library/Caches/" + identifier,
          home + "/Library/HTTPStorages/" + identifier,
          home + "/Library/Saved Application State/" + identifier + ".savedState"};
}

Files::Kind SimFiles::kind(const std::string& path) {
  const auto has = [&path](const std::vector<std::string>& paths) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  };
  if (has(links)) return Kind::symlink;
  if (listings.count(path)) return Kind::directory;
  if (contents.count(path) || has(existing)) return Kind::file;
  return Kind::missing;
}

std::optional<std::string> SimFiles::read(const std::string& path, size_t limit) {
  auto it = contents.find(path);
  if (it == contents.end() || it->second.size() > limit) return std::nullopt;
  return it->second;
}

std::optional<std::string> SimFiles::sha256(const std::string& path) {
  auto it = contents.find(path);
  if (it == contents.end()) return std::nullopt;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(it->second.data()),
                     it->second.size());
  return hexDigest(digest, sizeof digest);
}

std::optional<std::string> SimFiles::removeEntry(const std::string& path) {
  auto error = act(journal, failing, "remove entry " + path);
  if (error) return error;
  if (kind(path) == Kind::missing) return "no such file: " + path;
  auto listing = listings.find(path);
  if (listing != listings.end() && !listing->second.empty()) return "directory not empty: " + path;
  if (listing != listings.end()) listings.erase(listing);
  contents.erase(path);
  std::erase(existing, path);
  std::erase(links, path);
  // Gone from its folder's listing too.
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) {
    auto parent = listings.find(path.substr(0, slash));
    if (parent != listings.end()) std::erase(parent->second, path.substr(slash + 1));
  }
  return std::nullopt;
}

void SimNotifications::observe(const std::string& name, std::function<void()> handler) {
  names.push_back(name);
  handlers[name].push_back(std::move(handler));
}

bool SimNotifications::post(const std::string& name) {
  auto it = handlers.find(name);
  if (it == handlers.end()) return false;
  for (auto& handler : it->second) handler();
  return true;
}

int SimAlerts::runModal(const std::string& message, const std::string& informative,
                        const std::vector<std::string>& buttons) {
  shown.push_back({message, informative, buttons});
  return answer;
}

SimPlatform::SimPlatform() {
  screens.list = {{{0, 0, 1440, 900}, {0, 70, 1440, 805}}};
  screens.main = screens.list.front();
  workspace.journal = &journal;
  workspace.mainQueue = &mainQueue;
  loginItem.journal = &journal;
  defaults.journal = &journal;
  files.journal = &journal;
  timers.journal = &journal;
  screens.journal = &journal;
  windows.journal = &journal;
  statusBar.journal = &journal;
  keyTapService.journal = &journal;
  accessibility.journal = &journal;
  accessibility.clock = &clock;
  singleInstance.journal = &journal;
  pasteboard.clock = &clock;

  platform_.mainQueue = &mainQueue;
  platform_.timers = &timers;
  platform_.clock = &clock;
  platform_.screens = &screens;
  platform_.windows = &windows;
  platform_.statusBar = &statusBar;
  platform_.keyTapService = &keyTapService;
  platform_.keyPoster = &keyPoster;
  platform_.pasteboard = &pasteboard;
  platform_.accessibility = &accessibility;
  platform_.workspace = &workspace;
  platform_.loginItem = &loginItem;
  platform_.defaults = &defaults;
  platform_.bundle = &bundle;
  platform_.files = &files;
  platform_.notifications = &notifications;
  platform_.alerts = &alerts;
  platform_.packages = &packages;
  platform_.singleInstance = &singleInstance;
  // The platform keeps every queue it made, so a test can still pump it after the owner is gone.
  platform_.makeSerialQueue = [this](const std::string& label) -> std::unique_ptr<SerialQueue> {
    ownedQueues_.push_back(std::make_unique<SimSerialQueue>(label));
    queues.push_back(ownedQueues_.back().get());
    return std::make_unique<QueueHandle>(*ownedQueues_.back());
  };
}

void SimSingleInstance::onActivate(std::function<void()> run) {
  handler = std::move(run);
  if (handler && std::exchange(pending, false)) handler();
}

void SimSingleInstance::release() {
  released = true;
  if (journal) journal->push_back("release instance");
}

bool SimSingleInstance::activate() {
  if (released) return false;
  if (handler) {
    handler();
  } else {
    pending = true;
  }
  return true;
}

void SimPlatform::advance(double seconds) {
  const double end = clock.mono + seconds;
  for (;;) {
    std::shared_ptr<SimTimer> next;
    for (const auto& timer : timers.all) {
      if (timer->stopped || timer->due > end) continue;
      if (!next || timer->due < next->due) next = timer;
    }
    if (!next) break;
    const double step = next->due - clock.mono;
    if (step > 0) {
      clock.mono += step;
      clock.wall += step;
    }
    if (next->repeats) {
      next->due += next->interval;
    } else {
      next->stopped = true;
    }
    next->fire();
    mainQueue.pump();
  }
  const double rest = end - clock.mono;
  if (rest > 0) {
    clock.mono += rest;
    clock.wall += rest;
  }
  mainQueue.pump();
}

void SimPlatform::settle() {
  for (;;) {
    int ran = mainQueue.pump();
    for (auto* queue : queues) ran += queue->runAll();
    if (ran == 0) break;
  }
}

SimSerialQueue* SimPlatform::queue(const std::string& label) {
  for (auto* queue : queues) {
    if (queue->label() == label) return queue;
  }
  return nullptr;
}

}  // namespace vantrel::sim
