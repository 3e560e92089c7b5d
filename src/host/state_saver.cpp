#include "host/state_saver.h"

#include <mutex>
#include <utility>
#include <vector>

namespace vantrel {

struct StateSaver::Shared {
  Shared(platform::Defaults& d, platform::MainQueue& m, std::string k,
         std::function<void(const SaveOutcome&)> r)
      : defaults(d), mainQueue(m), key(std::move(k)), report(std::move(r)) {}

  // Writes the newest text not yet written; none when there is none. The caller holds `writing`.
  std::optional<SaveOutcome> writeNewest();
  // Reports every outcome not yet reported, in order. On the main thread.
  void deliver();

  platform::Defaults& defaults;
  platform::MainQueue& mainQueue;
  const std::string key;
  const std::function<void(const SaveOutcome&)> report;

  // Held for the whole of a write, so that writes never overlap and each takes the newest text.
  std::mutex writing;
  // Guards the fields below.
  std::mutex mutex;
  std::shared_ptr<const std::string> unwritten;
  bool queued = false;
  bool keepAside = false;
  bool stopped = false;
  // Outcomes written but not yet reported. A quit flushes before the main loop runs the posted
  // report, and must not lose what it says (such as where an unreadable state was kept).
  std::vector<SaveOutcome> unreported;
};

void StateSaver::Shared::deliver() {
  std::vector<SaveOutcome> outcomes;
  {
    std::lock_guard lock(mutex);
    outcomes.swap(unreported);
  }
  for (const auto& outcome : outcomes) report(outcome);
}

std::optional<SaveOutcome> StateSaver::Shared::writeNewest() {
  std::shared_ptr<const std::string> text;
  bool keepFirst;
  {
    std::lock_guard lock(mutex);
    text = unwritten;
    keepFirst = keepAside;
  }
  if (!text) return std::nullopt;
  SaveOutcome outcome;
  // Nothing stored any more means nothing to keep.
  if (keepFirst && defaults.contains(key)) {
    outcome.keptIn = defaults.keepAside(key);
    if (!outcome.keptIn) {
      outcome.keepAsideFailed = true;
      return outcome;
    }
  }
  {
    std::lock_guard lock(mutex);
    keepAside = false;
  }
  outcome.error = defaults.setString(key, *text);
  if (!outcome.error) {
    std::lock_guard lock(mutex);
    if (unwritten == text) unwritten.reset();
  }
  return outcome;
}

StateSaver::StateSaver(platform::Defaults& defaults, platform::MainQueue& mainQueue,
                       std::unique_ptr<platform::SerialQueue> queue, std::string key,
                       std::function<void(const SaveOutcome&)> report)
    : shared_(std::make_shared<Shared>(defaults, mainQueue, std::move(key), std::move(report))),
      queue_(std::move(queue)) {}

StateSaver::~StateSaver() = default;

void StateSaver::keepAsideFirst() {
  std::lock_guard lock(shared_->mutex);
  shared_->keepAside = true;
}

void StateSaver::save(std::string text) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopped) return;
    shared_->unwritten = std::make_shared<const std::string>(std::move(text));
    if (shared_->queued) return;
    shared_->queued = true;
  }
  queue_->async([shared = shared_] {
    std::optional<SaveOutcome> outcome;
    {
      std::lock_guard writing(shared->writing);
      {
        std::lock_guard lock(shared->mutex);
        shared->queued = false;
      }
      outcome = shared->writeNewest();
      if (!outcome) return;
      std::lock_guard lock(shared->mutex);
      shared->unreported.push_back(std::move(*outcome));
    }
    shared->mainQueue.post([shared] { shared->deliver(); });
  });
}

void StateSaver::flush() {
  {
    std::lock_guard writing(shared_->writing);
    if (auto outcome = shared_->writeNewest()) {
      std::lock_guard lock(shared_->mutex);
      shared_->unreported.push_back(std::move(*outcome));
    }
  }
  shared_->deliver();
}

void StateSaver::stop() {
  std::lock_guard writing(shared_->writing);
  std::lock_guard lock(shared_->mutex);
  shared_->stopped = true;
  shared_->unwritten.reset();
}

}  // namespace vantrel
