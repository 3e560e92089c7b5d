#include "platform/linux/atspi_accessibility.h"

#include <atspi/atspi.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/glib_support.h"
#include "platform/linux/x_connection.h"

// Last: Xlib defines macros (Status, None, ...) that clash with names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vantrel::platform::linux_x11 {
namespace {

// How long a caller waits for the AT-SPI thread to take up its request; once taken up, a
// request ends within AT-SPI's own time-out.
constexpr std::chrono::milliseconds kQueueWait{1000};
// AT-SPI's time-out while the thread sets itself up, before the shell sets its own.
constexpr int kSetupTimeoutMs = 2000;

// A request carried over to the AT-SPI thread.
struct Job {
  enum class State { waiting, running, done, abandoned };
  std::function<void()> work;
  std::mutex mutex;
  std::condition_variable changed;
  State state = State::waiting;
};

void runJob(Job& job) {
  {
    std::lock_guard<std::mutex> guard(job.mutex);
    if (job.state == Job::State::abandoned) return;
    job.state = Job::State::running;
  }
  job.work();
  std::lock_guard<std::mutex> guard(job.mutex);
  job.state = Job::State::done;
  job.changed.notify_all();
}

}  // namespace

struct AtspiAccessibility::Tracker {
  Tracker() : context(g_main_context_new()), loop(g_main_loop_new(context, FALSE)) {}
  ~Tracker() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  void run();
  // Stops libatspi from keeping copies of what applications say and from taking in their
  // events: nothing here listens, and what is asked is asked of the application each time.
  void quietConnection();
  // The focused element of the active window's application, a new reference; null when none.
  AtspiAccessible* findFocused();
  // Whether `element` says it has the focus, asked of its application.
  static bool hasFocus(AtspiAccessible* element);
  // The first element of `application` that has the focus, a new reference; null when none.
  AtspiAccessible* focusedIn(AtspiAccessible* application);
  // The application (its root) with process `process`, a borrowed reference; null when none.
  AtspiAccessible* applicationOf(unsigned process);
  // Brings `applications` up to the desktop's list of applications.
  void refreshApplications();
  void forget(AtspiAccessible* application);
  void remember(AtspiAccessible* element, unsigned process);
  // The process id the window manager gives for the active window; 0 when none.
  unsigned activeWindowProcess();

  // Runs `work` on the AT-SPI thread and returns once it ran; false when the thread did not
  // take it up in time (it then never runs).
  bool call(std::function<void()> work) {
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    invokeOn(context, [job] { runJob(*job); });
    std::unique_lock<std::mutex> lock(job->mutex);
    job->changed.wait_for(lock, kQueueWait, [&] { return job->state == Job::State::done; });
    if (job->state == Job::State::waiting) {
      job->state = Job::State::abandoned;
      return false;
    }
    // Taken up: AT-SPI's time-out bounds the rest.
    job->changed.wait(lock, [&] { return job->state == Job::State::done; });
    return true;
  }

  // Runs `work` on the AT-SPI thread some time later.
  void post(std::function<void()> work) { invokeOn(context, std::move(work)); }

  // Applies the time-out the shell asked for; AT-SPI thread.
  void applyTimeout() { atspi_set_timeout(timeoutMs.load(), 0); }

  GMainContext* context;
  GMainLoop* loop;
  std::thread thread;
  std::atomic<int> timeoutMs{kSetupTimeoutMs};

  // AT-SPI thread only.
  bool connected = false;
  AtspiAccessible* desktop = nullptr;
  AtspiMatchRule* focusedRule = nullptr;
  // The element found focused last time and its application's process id.
  AtspiAccessible* last = nullptr;
  unsigned lastProcess = 0;
  // The desktop's applications by process id, as last listed; each holds a reference.
  struct Application {
    unsigned process;
    AtspiAccessible* root;
  };
  std::vector<Application> applications;
  // Processes of active windows found without an application, while the desktop's number of
  // applications stays `listedCount`.
  std::vector<unsigned> withoutApplication;
  int listedCount = -1;
  // A connection of the thread's own to read the active window (opened on the main thread).
  XConnection x;
  Atom netActiveWindow = 0;
  Atom netWmPid = 0;
};

void AtspiAccessibility::Tracker::run() {
  pthread_setname_np(pthread_self(), "vantrel.atspi");
  g_main_context_push_thread_default(context);
  const int status = atspi_init();
  connected = status == 0 || status == 1;
  if (connected) {
    atspi_set_main_context(context);
    atspi_set_timeout(kSetupTimeoutMs, 0);
    quietConnection();
    desktop = atspi_get_desktop(0);
    // No events keep libatspi's copies up to date: the desktop's list of applications is asked
    // for each time, and an element's states are asked afresh where they matter (hasFocus).
    // States stay in the mask: libatspi reads them inside its own handlers, where a call to an
    // application must not happen.
    if (desktop) {
      atspi_accessible_set_cache_mask(
          desktop, static_cast<AtspiCache>(ATSPI_CACHE_INTERFACES | ATSPI_CACHE_STATES));
    }
    GObjectPtr<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
    focusedRule = atspi_match_rule_new(
        states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
    // The first shot then has an element to fall back on while its hotkey holds the focus.
    g_clear_object(&last);
    last = findFocused();
  }
  g_main_loop_run(loop);
  g_clear_object(&last);
  for (auto& application : applications) g_object_unref(application.root);
  applications.clear();
  g_clear_object(&focusedRule);
  g_clear_object(&desktop);
  g_main_context_pop_thread_default(context);
}

void AtspiAccessibility::Tracker::quietConnection() {
  DBusConnection* bus = atspi_get_a11y_bus();
  if (!bus) return;
  // libatspi subscribes to these for its copies; each one would make an object of its source.
  // Applications only send them while some client listens for them, but then to everyone.
  for (const char* member : {"ChildrenChanged", "PropertyChange", "StateChanged"}) {
    const std::string rule =
        std::string("type='signal',interface='org.a11y.atspi.Event.Object',member='") + member +
        "'";
    dbus_bus_remove_match(bus, rule.c_str(), nullptr);
  }
  dbus_bus_remove_match(
      bus, "type='signal',interface='org.a11y.atspi.Cache',member='AddAccessible'", nullptr);
}

bool AtspiAccessibility::Tracker::hasFocus(AtspiAccessible* element) {
  atspi_accessible_clear_cache(element);
  GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(element));
  return states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED);
}

AtspiAccessible* AtspiAccessibility::Tracker::focusedIn(AtspiAccessible* application) {
  GError* error = nullptr;
  GArray* matches =
      atspi_collection_get_matches(ATSPI_COLLECTION(application), focusedRule,
                                   ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
  if (error) {
    // Gone, or never answering: listed afresh next time.
    g_error_free(error);
    forget(application);
  }
  if (!matches) return nullptr;
  AtspiAccessible* found = nullptr;
  for (guint i = 0; i < matches->len; ++i) {
    AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, i);
    if (!found) {
      found = match;
    } else {
      g_object_unref(match);
    }
  }
  g_array_free(matches, TRUE);
  return found;
}

AtspiAccessible* AtspiAccessibility::Tracker::applicationOf(unsigned process) {
  auto find = [&]() -> AtspiAccessible* {
    for (auto& application : applications) {
      if (application.process == process) return application.root;
    }
    return nullptr;
  };
  if (auto* root = find()) return root;
  // Applications come and go with the desktop's count of them; a process found without one
  // is asked again once the count changes.
  GError* error = nullptr;
  const int count = desktop ? atspi_accessible_get_child_count(desktop, &error) : -1;
  g_clear_error(&error);
  if (count < 0) return nullptr;
  if (count != listedCount) {
    withoutApplication.clear();
  } else if (std::find(withoutApplication.begin(), withoutApplication.end(), process) !=
             withoutApplication.end()) {
    return nullptr;
  }
  refreshApplications();
  listedCount = count;
  if (auto* root = find()) return root;
  if (withoutApplication.size() < 64) withoutApplication.push_back(process);
  return nullptr;
}

void AtspiAccessibility::Tracker::refreshApplications() {
  std::vector<Application> listed;
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(desktop, &error);
  g_clear_error(&error);
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* root = atspi_accessible_get_child_at_index(desktop, i, &error);
    g_clear_error(&error);
    if (!root) continue;
    unsigned process = 0;
    for (auto& known : applications) {
      if (known.root == root) process = known.process;
    }
    if (process == 0) {
      process = atspi_accessible_get_process_id(root, &error);
      if (error) process = 0;
      g_clear_error(&error);
    }
    if (process == 0) {
      g_object_unref(root);
      continue;
    }
    listed.push_back({process, root});
  }
  for (auto& application : applications) g_object_unref(application.root);
  applications = std::move(listed);
}

void AtspiAccessibility::Tracker::forget(AtspiAccessible* application) {
  for (auto it = applications.begin(); it != applications.end(); ++it) {
    if (it->root == application) {
      g_object_unref(it->root);
      applications.erase(it);
      listedCount = -1;
      return;
    }
  }
}

void AtspiAccessibility::Tracker::remember(AtspiAccessible* element, unsigned process) {
  if (element == last) return;
  g_clear_object(&last);
  last = ATSPI_ACCESSIBLE(g_object_ref(element));
  lastProcess = process;
}

// Asked when a shot needs it, never followed through events: an event listener anywhere makes
// every application send all of its events to every client.
AtspiAccessible* AtspiAccessibility::Tracker::findFocused() {
  const unsigned process = activeWindowProcess();
  // The element found last time, while its window is in front and it keeps the focus.
  if (last && (process == 0 || process == lastProcess) && hasFocus(last)) {
    return ATSPI_ACCESSIBLE(g_object_ref(last));
  }
  if (process == 0) return nullptr;
  AtspiAccessible* application = applicationOf(process);
  // An active window without AT-SPI: an element elsewhere would place the caret in a window
  // left behind.
  if (!application) return nullptr;
  if (AtspiAccessible* found = focusedIn(application)) {
    remember(found, process);
    return found;
  }
  // A grabbed key (every hotkey) takes the focus from the focused window until the grab ends,
  // and the toolkit says so; the window manager's active window does not change meanwhile.
  if (last && lastProcess == process) return ATSPI_ACCESSIBLE(g_object_ref(last));
  return nullptr;
}

unsigned AtspiAccessibility::Tracker::activeWindowProcess() {
  if (!x.open()) return 0;
  auto cardinal = [&](Window window, Atom property, Atom type) -> unsigned long {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(x, window, property, 0, 1, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data && actual == type && format == 32 && count == 1) {
      value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) XFree(data);
    return value;
  };
  const Window active = cardinal(DefaultRootWindow(x.get()), netActiveWindow, XA_WINDOW);
  return active ? static_cast<unsigned>(cardinal(active, netWmPid, XA_CARDINAL)) : 0;
}

namespace {

std::optional<Rect> rectOf(GMemoryPtr<AtspiRect> rect) {
  if (!rect) return std::nullopt;
  return Rect{static_cast<double>(rect->x), static_cast<double>(rect->y),
              static_cast<double>(rect->width), static_cast<double>(rect->height)};
}

// One accessible of another application; every request runs on the AT-SPI thread.
class AtspiElement : public AXElement {
 public:
  AtspiElement(std::shared_ptr<AtspiAccessibility::Tracker> tracker, AtspiAccessible* accessible)
      : tracker_(std::move(tracker)), accessible_(accessible) {}
  ~AtspiElement() override {
    AtspiAccessible* accessible = accessible_;
    tracker_->post([accessible] { g_object_unref(accessible); });
  }
  AtspiElement(const AtspiElement&) = delete;
  AtspiElement& operator=(const AtspiElement&) = delete;

  std::optional<std::pair<int64_t, int64_t>> selectedTextRange() override {
    std::optional<std::pair<int64_t, int64_t>> result;
    withText([&](AtspiText* text) {
      GError* error = nullptr;
      if (GMemoryPtr<AtspiRange> range{atspi_text_get_selection(text, 0, &error)}) {
        if (range->end_offset > range->start_offset && range->start_offset >= 0) {
          result = std::pair<int64_t, int64_t>{range->start_offset,
                                               range->end_offset - range->start_offset};
        }
      }
      g_clear_error(&error);
      if (result) return;
      const int caret = atspi_text_get_caret_offset(text, &error);
      if (!error && caret >= 0) result = std::pair<int64_t, int64_t>{caret, 0};
      g_clear_error(&error);
    });
    return result;
  }

  std::optional<Rect> boundsForRange(int64_t location, int64_t length) override {
    if (location < 0 || length < 0 || location + length > G_MAXINT) return std::nullopt;
    std::optional<Rect> result;
    withText([&](AtspiText* text) {
      GError* error = nullptr;
      const int start = static_cast<int>(location);
      GMemoryPtr<AtspiRect> rect(
          length > 1
              ? atspi_text_get_range_extents(text, start, start + static_cast<int>(length),
                                             ATSPI_COORD_TYPE_SCREEN, &error)
              : atspi_text_get_character_extents(text, start, ATSPI_COORD_TYPE_SCREEN, &error));
      if (error) {
        g_clear_error(&error);
        return;
      }
      result = rectOf(std::move(rect));
    });
    return result;
  }

  std::optional<std::string> stringForRange(int64_t location, int64_t length) override {
    if (location < 0 || length < 0 || location + length > G_MAXINT) return std::nullopt;
    std::optional<std::string> result;
    withText([&](AtspiText* text) {
      GError* error = nullptr;
      const int start = static_cast<int>(location);
      GMemoryPtr<gchar> value(
          atspi_text_get_text(text, start, start + static_cast<int>(length), &error));
      if (!error && value) result = std::string(value.get());
      g_clear_error(&error);
    });
    return result;
  }

  std::optional<Point> position() override {
    std::optional<Point> result;
    AtspiAccessible* accessible = accessible_;
    auto tracker = tracker_;
    tracker_->call([&] {
      tracker->applyTimeout();
      GObjectPtr<AtspiComponent> component(atspi_accessible_get_component_iface(accessible));
      if (!component) return;
      GError* error = nullptr;
      GMemoryPtr<AtspiPoint> point(
          atspi_component_get_position(component.get(), ATSPI_COORD_TYPE_SCREEN, &error));
      if (!error && point) {
        result = Point{static_cast<double>(point->x), static_cast<double>(point->y)};
      }
      g_clear_error(&error);
    });
    return result;
  }

 private:
  // Runs `use` with the element's text interface on the AT-SPI thread; not at all when the
  // element has no text.
  template <typename Use>
  void withText(Use&& use) {
    AtspiAccessible* accessible = accessible_;
    auto tracker = tracker_;
    tracker_->call([&] {
      tracker->applyTimeout();
      GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(accessible));
      if (text) use(text.get());
    });
  }

  std::shared_ptr<AtspiAccessibility::Tracker> tracker_;
  AtspiAccessible* accessible_;  // a reference of our own, let go on the AT-SPI thread
};

}  // namespace

AtspiAccessibility::AtspiAccessibility() : tracker_(std::make_shared<Tracker>()) {
  tracker_->x = XConnection("");
  tracker_->netActiveWindow = tracker_->x.atom("_NET_ACTIVE_WINDOW");
  tracker_->netWmPid = tracker_->x.atom("_NET_WM_PID");
  auto tracker = tracker_;
  tracker_->thread = std::thread([tracker] { tracker->run(); });
}

AtspiAccessibility::~AtspiAccessibility() {
  auto tracker = tracker_;
  tracker_->post([tracker] { g_main_loop_quit(tracker->loop); });
  if (tracker_->thread.joinable()) tracker_->thread.join();
}

void AtspiAccessibility::setMessagingTimeout(float seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return;
  tracker_->timeoutMs = static_cast<int>(std::ceil(seconds * 1000.0f));
}

std::shared_ptr<AXElement> AtspiAccessibility::focusedElement() {
  AtspiAccessible* element = nullptr;
  auto tracker = tracker_;
  tracker_->call([&] {
    if (!tracker->connected) return;
    tracker->applyTimeout();
    element = tracker->findFocused();
  });
  if (!element) return nullptr;
  return std::make_shared<AtspiElement>(tracker_, element);
}

}  // namespace vantrel::platform::linux_x11
