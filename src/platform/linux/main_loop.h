// The GLib main loop as the main thread, its timers, the clocks and serial work queues.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

// Calls `quit` with the signal's number on the main loop when the process receives SIGTERM,
// SIGINT or SIGHUP, instead of ending at once: the signal handler itself only wakes the loop.
void onQuitSignals(std::function<void(int signal)> quit);

// The host's run: a quit signal is logged and calls `requestQuit`, `didFinishLaunching` runs
// once the loop runs, and the GTK main loop runs until it is quit. Returns the exit status.
int runGtkMain(std::function<void()> didFinishLaunching, std::function<void()> requestQuit);

class LinuxMainQueue : public MainQueue {
 public:
  void post(std::function<void()> task) override;
  void postSync(std::function<void()> task) override;
};

class LinuxTimers : public Timers {
 public:
  std::shared_ptr<Timer> schedule(double seconds, bool repeats,
                                  std::function<void()> fire) override;
};

class LinuxClock : public Clock {
 public:
  double wallSeconds() override;
  double monotonicSeconds() override;
  void sleepMicros(uint32_t micros) override;
};

// One worker thread, named after the label, that runs the queued tasks in order.
class LinuxSerialQueue : public SerialQueue {
 public:
  explicit LinuxSerialQueue(std::string label);
  ~LinuxSerialQueue() override;
  LinuxSerialQueue(const LinuxSerialQueue&) = delete;
  LinuxSerialQueue& operator=(const LinuxSerialQueue&) = delete;

  const std::string& label() const override { return label_; }
  void async(std::function<void()> task) override;

 private:
  // Owned jointly with the worker, which may outlive the queue when its last task drops it.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
  };
  static void work(std::shared_ptr<State> state, std::string threadName);

  std::string label_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace vantrel::platform::linux_x11
