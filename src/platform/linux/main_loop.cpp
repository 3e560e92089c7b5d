#include "platform/linux/main_loop.h"

#include "common/debug_log.h"
#include "platform/linux/glib_support.h"

#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <ctime>
#include <string>
#include <utility>

namespace vantrel::platform::linux_x11 {
namespace {

// Shared by the main-loop source and the handle given to the caller; a timer lives on in the
// loop when the handle is dropped, until it is stopped or has fired once.
struct TimerState {
  std::function<void()> fire;
  bool repeats = false;
  guint source = 0;  // 0 once stopped or done
};

class LinuxTimer : public Timer {
 public:
  explicit LinuxTimer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
  void stop() override {
    if (state_->source == 0) return;
    const guint source = std::exchange(state_->source, 0);
    g_source_remove(source);
  }

 private:
  std::shared_ptr<TimerState> state_;
};

gboolean fireTimer(gpointer data) {
  // Keep the state alive while `fire` runs: it may stop the timer and so free the source's data.
  std::shared_ptr<TimerState> state = *static_cast<std::shared_ptr<TimerState>*>(data);
  if (state->source == 0) return G_SOURCE_REMOVE;
  if (!state->repeats) state->source = 0;
  state->fire();
  return state->repeats && state->source != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void deleteTimerState(gpointer data) {
  delete static_cast<std::shared_ptr<TimerState>*>(data);
}

double secondsOf(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

void onQuitSignals(std::function<void(int signal)> quit) {
  struct Handler {
    std::function<void(int)> quit;
    int signal;
  };
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // GLib's own handler only wakes the loop through a pipe; `quit` runs there.
    g_unix_signal_add_full(
        G_PRIORITY_HIGH, signal,
        +[](gpointer data) -> gboolean {
          const auto* handler = static_cast<Handler*>(data);
          handler->quit(handler->signal);
          return G_SOURCE_CONTINUE;
        },
        new Handler{quit, signal}, +[](gpointer data) { delete static_cast<Handler*>(data); });
  }
}

int runGtkMain(std::function<void()> didFinishLaunching, std::function<void()> requestQuit) {
  onQuitSignals([requestQuit = std::move(requestQuit)](int signal) {
    debugLog("신호 " + std::to_string(signal) + " — 끝낸다");
    requestQuit();
  });
  runOnMainLoop(std::move(didFinishLaunching));
  gtk_main();
  return 0;
}

void LinuxMainQueue::post(std::function<void()> task) {
  // An idle source of default priority: sources of one priority run in the order they were
  // added, so posted tasks keep their order.
  runOnMainLoop(std::move(task));
}

void LinuxMainQueue::postSync(std::function<void()> task) {
  // On the main thread itself waiting would never end; run the task in place.
  if (g_main_context_is_owner(g_main_context_default())) {
    task();
    return;
  }
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  post([&] {
    task();
    std::lock_guard lock(mutex);
    finished = true;
    done.notify_one();
  });
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return finished; });
}

std::shared_ptr<Timer> LinuxTimers::schedule(double seconds, bool repeats,
                                             std::function<void()> fire) {
  auto state = std::make_shared<TimerState>();
  state->fire = std::move(fire);
  state->repeats = repeats;
  const double millis = std::isfinite(seconds) && seconds > 0 ? std::round(seconds * 1000) : 0;
  const guint interval = millis >= G_MAXUINT ? G_MAXUINT : static_cast<guint>(millis);
  state->source = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, fireTimer,
                                     new std::shared_ptr<TimerState>(state), deleteTimerState);
  return std::make_shared<LinuxTimer>(state);
}

double LinuxClock::wallSeconds() {
  return secondsOf(CLOCK_REALTIME);
}

double LinuxClock::monotonicSeconds() {
  return secondsOf(CLOCK_MONOTONIC);
}

void LinuxClock::sleepMicros(uint32_t micros) {
  timespec left{static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

LinuxSerialQueue::LinuxSerialQueue(std::string label)
    : label_(std::move(label)), state_(std::make_shared<State>()) {
  // Thread names are at most 15 bytes.
  thread_ = std::thread(work, state_, label_.substr(0, 15));
}

LinuxSerialQueue::~LinuxSerialQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_one();
  // A task that drops the queue runs on its thread, which cannot wait for itself; the worker then
  // finishes the remaining tasks on its own.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void LinuxSerialQueue::async(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

void LinuxSerialQueue::work(std::shared_ptr<State> state, std::string threadName) {
  pthread_setname_np(pthread_self(), threadName.c_str());
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
      if (state->tasks.empty()) return;
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
    }
    task();
  }
}

}  // namespace vantrel::platform::linux_x11
