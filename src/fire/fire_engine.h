// The fire engine: puts a shot into the frontmost application, pasted (clipboard plus the
// platform's marked paste chord, Command-V) or typed (one marked key event pair carrying the whole
// text), optionally followed by Tab or Return. Every wait and every posted key happens on its
// serial queue "vantrel.fire".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace vantrel {

class CaretLocator;
class ClipboardWatcher;
class PageBridge;

class FireEngine {
 public:
  // What a shot asks of the rest of the shell. Both run on the main thread.
  struct Hooks {
    // Tells the page where the shot lands (none: at the pointer).
    std::function<void(std::optional<platform::Point> at, const std::string& text)> showShot;
    // The permission is missing at the moment of a shot: the shell catches up with it.
    std::function<void()> untrusted;
    // The shot's keys could not be posted (or not all of them); `how` is "type" or "paste".
    std::function<void(const std::string& text, const std::string& how)> shotFailed;
  };

  FireEngine(platform::KeyPoster& poster, platform::Pasteboard& pasteboard, platform::Clock& clock,
             platform::MainQueue& mainQueue, platform::Accessibility& accessibility,
             std::shared_ptr<CaretLocator> caret, std::weak_ptr<ClipboardWatcher> clipboard,
             std::unique_ptr<platform::SerialQueue> queue, Hooks hooks);
  ~FireEngine();
  FireEngine(const FireEngine&) = delete;
  FireEngine& operator=(const FireEngine&) = delete;

  // Main thread. Queues one shot: `lead` milliseconds before it lands (clamped to 0..400),
  // `after` "tab" or "enter" for a follow-up key, `typed` to type rather than paste (text with
  // line breaks or tabs is pasted anyway).
  void fire(const std::string& text, const std::optional<std::string>& after, bool typed,
            double lead);
  // Main thread. Sends the marked paste chord (Command-V) on the page's behalf.
  void passPaste();
  // Main thread, when a hotkey went to the page and a shot may follow: the caret probe runs on
  // the fire queue now, while the page decides (behind a job still running, the platform gets
  // ready for it meanwhile). A shot queued right behind it, soon enough, takes
  // its answer instead of probing again; anything queued in between, a late shot or a probe that
  // found no caret, and the shot probes for itself.
  void probeAhead();

  // Takes the page's "fire" and "pass" messages.
  void registerHandlers(PageBridge& bridge);

  // Posts one marked key-down and key-up with exactly `flags`. Fire queue. False when the
  // key-down could not be posted; then no key-up is either.
  static bool tap(platform::KeyPoster& poster, uint16_t key, uint64_t flags);

  platform::SerialQueue& queue() { return *queue_; }

 private:
  // What a queued job uses. Jobs hold this, never the engine: the engine (and its queue) may go
  // while a job runs, and then the jobs still queued do nothing.
  struct Parts {
    platform::KeyPoster& poster;
    platform::Pasteboard& pasteboard;
    platform::Clock& clock;
    platform::MainQueue& mainQueue;
    std::shared_ptr<CaretLocator> caret;
    std::weak_ptr<ClipboardWatcher> clipboard;
    Hooks hooks;
    std::atomic<bool> alive{true};
    // The answer of the last probe run ahead, for the job queued right behind it.
    struct Ahead {
      uint64_t ticket = 0;  // the probe's place on the queue
      double at = 0;        // monotonic seconds when it began
      std::optional<platform::Point> point;
    };
    std::mutex aheadMutex{};
    std::optional<Ahead> ahead{};
    // Jobs ended so far.
    std::atomic<uint64_t> done{0};
  };

  // Counts a job as ended when it goes out of scope.
  struct JobEnd {
    Parts& parts;
    ~JobEnd() { ++parts.done; }
  };

  // The caret for the job with `ticket`: the answer of the probe run ahead of it, when usable,
  // else a probe of its own. Fire queue.
  static std::optional<platform::Point> caretFor(Parts& parts, uint64_t ticket);

  platform::Accessibility& accessibility_;
  std::shared_ptr<Parts> parts_;
  std::unique_ptr<platform::SerialQueue> queue_;
  // Jobs queued so far; main thread.
  uint64_t queued_ = 0;
};

}  // namespace vantrel
