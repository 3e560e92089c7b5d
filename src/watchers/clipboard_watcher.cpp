// The poll on the main thread only notices a change. Asking the copying application for its types
// and text may take long (a slow or hung owner, a large copy), so that read runs on the clipboard
// queue and its result comes back to the main thread, where it is reported only if the clipboard
// has not changed since: a later change, or the shell's own write, supersedes it.
#include "watchers/clipboard_watcher.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/graphemes.h"
#include "common/debug_log.h"
#include "common/settings.h"

namespace vantrel {
namespace {

// Exact, case-sensitive match against every type that marks a secret.
bool carriesSecret(const std::vector<std::string>& types) {
  auto isSecret = [](const std::string& type) {
    auto matches = [&](std::string_view secret) { return type == secret; };
    return std::any_of(settings::secretTypes.begin(), settings::secretTypes.end(), matches) ||
           std::any_of(settings::extraSecretTypes.begin(), settings::extraSecretTypes.end(),
                       matches);
  };
  return std::any_of(types.begin(), types.end(), isSecret);
}

// What one read of the clipboard found.
struct Copy {
  enum class Kind { text, other, tooLong };
  Kind kind = Kind::other;
  std::string text;
};

// Clipboard queue. Types first: a secret, or types that cannot be learnt, end the read before the
// text is ever asked for.
Copy readCopy(platform::Pasteboard& pasteboard) {
  const auto types = pasteboard.types();
  if (!types || carriesSecret(*types)) return {};
  platform::PasteboardText read = pasteboard.string(settings::clipboardTextLimit);
  if (read.tooLong) return {Copy::Kind::tooLong, {}};
  if (!read.text) return {};
  return {Copy::Kind::text, std::move(*read.text)};
}

}  // namespace

ClipboardWatcher::ClipboardWatcher(platform::Pasteboard& pasteboard, platform::MainQueue& mainQueue,
                                   QueueMaker makeQueue, Hooks hooks)
    : pasteboard_(pasteboard),
      mainQueue_(mainQueue),
      makeQueue_(std::move(makeQueue)),
      hooks_(std::move(hooks)),
      lastChange_(pasteboard.changeCount()) {}

void ClipboardWatcher::start(platform::Timers& timers) {
  std::weak_ptr<ClipboardWatcher> weak = weak_from_this();
  timers.schedule(0.25, true, [weak] {
    if (auto watcher = weak.lock()) watcher->pollClipboard();
  });
}

void ClipboardWatcher::pollClipboard() {
  const int64_t count = pasteboard_.changeCount();
  if (count == lastChange_) return;
  lastChange_ = count;
  // The shell's own write of a shot.
  if (count == ownChange_) return;

  if (!readQueue_) readQueue_ = makeQueue_("vantrel.clipboard");
  wanted_->store(count);
  std::weak_ptr<ClipboardWatcher> weak = weak_from_this();
  platform::Pasteboard* board = &pasteboard_;
  platform::MainQueue* mainQueue = &mainQueue_;
  readQueue_->async([weak, board, mainQueue, wanted = wanted_, count] {
    // A later change was noticed before this read began: only that one is read.
    if (wanted->load() != count) return;
    mainQueue->post([weak, board, count, copy = readCopy(*board)] {
      auto watcher = weak.lock();
      if (!watcher) return;
      // Changed meanwhile: by another copy, reported in its turn, or by the shell's own write.
      if (board->changeCount() != count) return;
      switch (copy.kind) {
        case Copy::Kind::text:
          // The count only: the copied text itself never goes into the log.
          debugLog("복사 " + std::to_string(graphemeCount(copy.text)) + "자");
          if (watcher->hooks_.copied) watcher->hooks_.copied(copy.text);
          return;
        case Copy::Kind::tooLong:
          debugLog("복사 (너무 김)");
          break;
        case Copy::Kind::other:
          debugLog("복사 (글이 아님)");
          break;
      }
      if (watcher->hooks_.copiedOther) watcher->hooks_.copiedOther();
    });
  });
}

}  // namespace vantrel
