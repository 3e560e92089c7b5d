#include "platform/sim/threaded.h"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace vantrel::sim {
namespace {

// Names the calling thread, so that sanitizer reports and debuggers show which one it is.
void nameThisThread(const std::string& name) {
#if defined(__linux__)
  // Linux keeps at most 15 characters.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#else
  (void)name;
#endif
}

}  // namespace

// ---- Serial queue ----

ThreadedSerialQueue::ThreadedSerialQueue(std::string label)
    : label_(std::move(label)), thread_([this] { loop(); }) {}

ThreadedSerialQueue::~ThreadedSerialQueue() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

std::unique_ptr<platform::SerialQueue> ThreadedSerialQueue::make(const std::string& label) {
  return std::make_unique<ThreadedSerialQueue>(label);
}

void ThreadedSerialQueue::async(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ThreadedSerialQueue::loop() {
  nameThisThread(label_);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // ending, and nothing left to run
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

// ---- Main queue ----

void ThreadedMainQueue::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

void ThreadedMainQueue::postSync(std::function<void()> task) {
  if (isMainThread()) {
    task();
    return;
  }
  ++syncHops_;
  struct Hop {
    std::mutex mutex;
    std::condition_variable done;
    bool ran = false;
  };
  auto hop = std::make_shared<Hop>();
  post([hop, &task] {
    task();
    {
      std::lock_guard<std::mutex> guard(hop->mutex);
      hop->ran = true;
    }
    hop->done.notify_all();
  });
  std::unique_lock<std::mutex> lock(hop->mutex);
  hop->done.wait(lock, [&] { return hop->ran; });
}

std::function<void()> ThreadedMainQueue::next(bool wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (wait) wake_.wait(lock, [this] { return !tasks_.empty(); });
  if (tasks_.empty()) return nullptr;
  std::function<void()> task = std::move(tasks_.front());
  tasks_.pop_front();
  return task;
}

void ThreadedMainQueue::runUntil(const std::function<bool()>& done) {
  while (!done()) next(true)();
}

int ThreadedMainQueue::pump() {
  int ran = 0;
  while (auto task = next(false)) {
    task();
    ++ran;
  }
  return ran;
}

// ---- Key hook ----

ThreadedKeyTapService::~ThreadedKeyTapService() {
  stop();
}

bool ThreadedKeyTapService::start(const std::string& threadName,
                                  std::function<bool(const platform::KeyEvent&)> handle) {
  if (refuse) return false;
  stop();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    running_ = true;
    pending_.clear();
    decisions_.clear();
  }
  ++starts;
  thread_ = std::thread([this, name = threadName, handle = std::move(handle)]() mutable {
    loop(std::move(name), std::move(handle));
  });
  return true;
}

void ThreadedKeyTapService::stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    running_ = false;
    pending_.clear();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ThreadedKeyTapService::setInterest(const std::vector<std::pair<int64_t, uint64_t>>& chords) {
  std::lock_guard<std::mutex> guard(mutex_);
  interest_ = chords;
}

std::vector<std::pair<int64_t, uint64_t>> ThreadedKeyTapService::interest() {
  std::lock_guard<std::mutex> guard(mutex_);
  return interest_;
}

void ThreadedKeyTapService::deliver(const platform::KeyEvent& event) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!running_) return;
    pending_.push_back(event);
  }
  changed_.notify_all();
}

std::vector<bool> ThreadedKeyTapService::decisions() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return pending_.empty() && !handling_; });
  return decisions_;
}

void ThreadedKeyTapService::loop(std::string threadName,
                                 std::function<bool(const platform::KeyEvent&)> handle) {
  nameThisThread(threadName);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !running_ || !pending_.empty(); });
    if (!running_) break;
    const platform::KeyEvent event = pending_.front();
    pending_.pop_front();
    handling_ = true;
    lock.unlock();
    const bool swallowed = handle(event);
    lock.lock();
    handling_ = false;
    decisions_.push_back(swallowed);
    changed_.notify_all();
  }
  handling_ = false;
  changed_.notify_all();
}

}  // namespace vantrel::sim
