#include "platform/linux/atspi_accessibility.h"

#include <atspi/atspi.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/geometry.h"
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
  void findInitialFocus();
  void setFocused(AtspiAccessible* element);
  // Whether `focused` has the focus: as its application says, or, while that application
  // reports it lost for a moment, as the window manager says of its window.
  bool focusedHasFocus();
  // The process id the window manager gives for the active window; 0 when none.
  unsigned activeWindowProcess();
  static void focusChanged(AtspiEvent* event, void* data);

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
  AtspiEventListener* listener = nullptr;
  AtspiAccessible* focused = nullptr;  // the element that gained the focus last
  unsigned focusedProcess = 0;         // its application's process id, 0 when unknown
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
    listener = atspi_event_listener_new(focusChanged, this, nullptr);
    for (const char* type : {"object:state-changed:focused", "focus:"}) {
      GError* error = nullptr;
      atspi_event_listener_register(listener, type, &error);
      g_clear_error(&error);
    }
    findInitialFocus();
  }
  g_main_loop_run(loop);
  if (listener) {
    for (const char* type : {"object:state-changed:focused", "focus:"}) {
      atspi_event_listener_deregister(listener, type, nullptr);
    }
    g_object_unref(listener);
  }
  g_clear_object(&focused);
  g_main_context_pop_thread_default(context);
}

// The focused element of the active window when the thread starts; later focus events keep it.
void AtspiAccessibility::Tracker::findInitialFocus() {
  GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return;
  GObjectPtr<AtspiMatchRule> rule;
  {
    GObjectPtr<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
    rule.reset(atspi_match_rule_new(
        states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
  }
  const int apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
  for (int a = 0; a < apps && !focused; ++a) {
    GObjectPtr<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), a, nullptr));
    if (!app) continue;
    const int windows = atspi_accessible_get_child_count(app.get(), nullptr);
    for (int w = 0; w < windows && !focused; ++w) {
      GObjectPtr<AtspiAccessible> window(
          atspi_accessible_get_child_at_index(app.get(), w, nullptr));
      if (!window) continue;
      GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(window.get()));
      if (!states || !atspi_state_set_contains(states.get(), ATSPI_STATE_ACTIVE)) continue;
      GObjectPtr<AtspiCollection> collection(atspi_accessible_get_collection_iface(window.get()));
      if (!collection) continue;
      GArray* matches = atspi_collection_get_matches(
          collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, nullptr);
      if (!matches) continue;
      for (guint i = 0; i < matches->len; ++i) {
        GObjectPtr<AtspiAccessible> match(g_array_index(matches, AtspiAccessible*, i));
        if (i == 0) setFocused(match.get());
      }
      g_array_free(matches, TRUE);
    }
  }
}

// Only gains count. Every grabbed key takes the focus from the focused window for a moment
// (the window hears of the grab), and the loss and the regain reach this thread late, maybe
// just while a shot probes; whether the element still has the focus is asked when it is used.
void AtspiAccessibility::Tracker::focusChanged(AtspiEvent* event, void* data) {
  auto* tracker = static_cast<Tracker*>(data);
  const bool gained =
      event->detail1 != 0 || g_str_has_prefix(event->type ? event->type : "", "focus:");
  if (event->source && gained && event->source != tracker->focused) {
    tracker->setFocused(event->source);
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

void AtspiAccessibility::Tracker::setFocused(AtspiAccessible* element) {
  g_clear_object(&focused);
  focused = ATSPI_ACCESSIBLE(g_object_ref(element));
  GError* error = nullptr;
  focusedProcess = atspi_accessible_get_process_id(element, &error);
  if (error) focusedProcess = 0;
  g_clear_error(&error);
}

bool AtspiAccessibility::Tracker::focusedHasFocus() {
  // Asked of the application itself rather than taken from the events.
  atspi_accessible_clear_cache(focused);
  GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(focused));
  const bool has = states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED);
  // A grabbed key (every hotkey) takes the focus from the focused window until the grab ends,
  // and the toolkit says so; the window manager's active window does not change meanwhile.
  return has || (focusedProcess != 0 && activeWindowProcess() == focusedProcess);
}

unsigned AtspiAccessibility::Tracker::activeWindowProcess() {
  if (!x.open()) return 0;
  x.discardEvents();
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
  return accessibilityFromRoot(Rect{static_cast<double>(rect->x), static_cast<double>(rect->y),
                                    static_cast<double>(rect->width),
                                    static_cast<double>(rect->height)});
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
        result = accessibilityFromRoot(
            Point{static_cast<double>(point->x), static_cast<double>(point->y)});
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
    if (!tracker->connected || !tracker->focused) return;
    tracker->applyTimeout();
    // An element that lost the focus to an application without AT-SPI would place the caret
    // in a window left behind.
    if (tracker->focusedHasFocus()) element = ATSPI_ACCESSIBLE(g_object_ref(tracker->focused));
  });
  if (!element) return nullptr;
  return std::make_shared<AtspiElement>(tracker_, element);
}

}  // namespace vantrel::platform::linux_x11
