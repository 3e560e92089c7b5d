// Real threads behind the platform's queue and key-hook interfaces, for tests that run the shell's
// concurrency as the application runs it: a serial queue on a thread of its own, a main queue that
// one test thread pumps, and a key hook whose handler runs on a dedicated thread.
//
// Drop-in replacements for their simulated counterparts:
//   sim.platform().mainQueue = &mainQueue;
//   sim.platform().makeSerialQueue = ThreadedSerialQueue::make;
//   sim.platform().keyTapService = &keyTapService;
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vantrel::sim {

// A serial queue on a std::thread of its own: one task at a time, in submission order.
class ThreadedSerialQueue final : public platform::SerialQueue {
 public:
  explicit ThreadedSerialQueue(std::string label);
  // Runs the tasks still queued, then ends the thread. A task that waits for the destroying
  // thread (a synchronous hop to it) would never finish: destroy the queue when it is idle.
  ~ThreadedSerialQueue() override;
  ThreadedSerialQueue(const ThreadedSerialQueue&) = delete;
  ThreadedSerialQueue& operator=(const ThreadedSerialQueue&) = delete;

  // For `Platform::makeSerialQueue`.
  static std::unique_ptr<platform::SerialQueue> make(const std::string& label);

  const std::string& label() const override { return label_; }
  void async(std::function<void()> task) override;

 private:
  void loop();

  const std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool ending_ = false;
  std::thread thread_;
};

// A main queue whose main thread is the thread that created it; that thread runs the tasks when
// it calls `runUntil` or `pump`.
class ThreadedMainQueue final : public platform::MainQueue {
 public:
  ThreadedMainQueue() = default;
  ThreadedMainQueue(const ThreadedMainQueue&) = delete;
  ThreadedMainQueue& operator=(const ThreadedMainQueue&) = delete;

  void post(std::function<void()> task) override;
  // From another thread: queues the task and returns once the main thread has run it. On the
  // main thread itself the task runs at once.
  void postSync(std::function<void()> task) override;

  // Main thread: runs tasks as they arrive, waiting for more, until `done()` holds (it is tested
  // before each wait and after each task, on the main thread).
  void runUntil(const std::function<bool()>& done);
  // Main thread: runs the tasks queued now and those they queue, without waiting for more.
  // Returns how many ran.
  int pump();

  bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }
  // Synchronous hops made from other threads so far.
  int syncHops() const { return syncHops_; }

 private:
  std::function<void()> next(bool wait);

  const std::thread::id mainThread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::atomic<int> syncHops_{0};
};

// A key hook whose handler runs on a dedicated thread, fed by the test with `deliver`.
class ThreadedKeyTapService final : public platform::KeyTapService {
 public:
  ThreadedKeyTapService() = default;
  ~ThreadedKeyTapService() override;
  ThreadedKeyTapService(const ThreadedKeyTapService&) = delete;
  ThreadedKeyTapService& operator=(const ThreadedKeyTapService&) = delete;

  bool start(const std::string& threadName,
             std::function<bool(const platform::KeyEvent&)> handle) override;
  void reenable() override { ++reenables; }
  // Ends the hook's thread once the event in hand is handled; events not yet handled are dropped,
  // as a stopped hook sees nothing more.
  void stop() override;
  void setInterest(const std::vector<std::pair<int64_t, uint64_t>>& chords) override;

  // Any thread: plays `event` through the hook on its thread; events are handled in the order
  // they are delivered. Dropped while the hook is not running.
  void deliver(const platform::KeyEvent& event);
  // Any thread but the hook's: waits until every delivered event has been handled and returns
  // the hook's answers (true: swallowed) in delivery order, since the hook last started.
  std::vector<bool> decisions();
  std::vector<std::pair<int64_t, uint64_t>> interest();

  // When set, `start` fails as a system without the permission would.
  std::atomic<bool> refuse{false};
  std::atomic<int> reenables{0};
  std::atomic<int> starts{0};

 private:
  void loop(std::string threadName, std::function<bool(const platform::KeyEvent&)> handle);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<platform::KeyEvent> pending_;
  std::vector<bool> decisions_;
  std::vector<std::pair<int64_t, uint64_t>> interest_;
  bool running_ = false;
  bool handling_ = false;
  std::thread thread_;
};

}  // namespace vantrel::sim
