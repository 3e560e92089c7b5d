// Saving the page state off the main thread.
//
// Writes run one at a time on a serial queue, so that a large state never holds up the main
// thread. Only the newest text is written: a text that arrives while an older one still waits
// replaces it, and each write takes the newest text at the moment it starts, so an older state
// never lands after a newer one. The outcome of each write comes back on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace vantrel {

struct SaveOutcome {
  // Why the text was not written; none when it was.
  std::optional<std::string> error;
  // The stored value could not be read and has now been kept aside there.
  std::optional<std::string> keptIn;
  // The stored value could not be read and could not be kept aside either; nothing was written.
  bool keepAsideFailed = false;
};

class StateSaver {
 public:
  // `report` runs on the main thread with the outcome of every write.
  StateSaver(platform::Defaults& defaults, platform::MainQueue& mainQueue,
             std::unique_ptr<platform::SerialQueue> queue, std::string key,
             std::function<void(const SaveOutcome&)> report);
  ~StateSaver();
  StateSaver(const StateSaver&) = delete;
  StateSaver& operator=(const StateSaver&) = delete;

  // Main thread. The value stored now cannot be read: no write replaces it before it has been
  // kept aside.
  void keepAsideFirst();
  // Main thread. Queues `text` for writing, in place of any text still waiting.
  void save(std::string text);
  // Main thread. Writes the newest text not yet written (also one whose write failed) right now,
  // after the write in progress if any, and reports its outcome, and that of any earlier write not
  // yet reported, before returning.
  void flush();
  // Main thread. Drops the text not yet written, waits for the write in progress, and ignores
  // every later save.
  void stop();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<platform::SerialQueue> queue_;
};

}  // namespace vantrel
