// The updater: asks the releases endpoint for the newest release, once shortly after launch and
// then daily, offers it in the status menu when it is newer than the running build, and on
// request downloads, verifies and swaps it in and starts the new build.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "update/limits.h"

namespace vantrel {

class Updater : public std::enable_shared_from_this<Updater> {
 public:
  struct Config {
    // The releases endpoint and the release key; none: the build settings. Set only while
    // debugging (a test server and a key of its own).
    std::optional<std::string> releaseAPI;
    std::optional<std::string> publicKey;
    // Bounds on the transfers.
    update::Limits limits;
    // True when a package manager owns this copy and alone replaces its files: the update is
    // then had through it (or the release page), never swapped in here.
    std::function<bool()> packaged;
  };
  // What the status menu shows of the update.
  struct State {
    // The newer release found by the check, and its archive's address.
    std::optional<std::string> version;
    std::optional<std::string> asset;
    // Shown instead of the update item's usual title while an update runs or after it failed.
    std::optional<std::string> note;
    // An update is being downloaded or installed.
    bool updating = false;
  };
  struct Hooks {
    // The shown state changed.
    std::function<void()> changed;
    // The new build is in place and about to start: it must find the settings written and no
    // running instance.
    std::function<void()> beforeRelaunch;
  };
  using QueueMaker = std::function<std::unique_ptr<platform::SerialQueue>(const std::string&)>;

  Updater(platform::Files& files, platform::Workspace& workspace, platform::Bundle& bundle,
          platform::Timers& timers, platform::MainQueue& mainQueue, QueueMaker makeQueue,
          Config config, Hooks hooks);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Main thread.
  void scheduleUpdateChecks();
  void checkForUpdate();
  void openReleasePage();
  void installUpdate();
  void swapIn(const std::string& zip, const std::string& work);
  // Applies a check's result.
  void offerRelease(const std::string& tag, const std::optional<std::string>& asset);

  const State& state() const { return state_; }
  // Tests change the offer and the configuration between cases.
  State& state() { return state_; }
  Config& config() { return config_; }

 private:
  platform::SerialQueue& network();
  // Every install failure once the download has started.
  void updateFailed();
  void changed() {
    if (hooks_.changed) hooks_.changed();
  }

  platform::Files& files_;
  platform::Workspace& workspace_;
  platform::Bundle& bundle_;
  platform::Timers& timers_;
  platform::MainQueue& mainQueue_;
  QueueMaker makeQueue_;
  Config config_;
  Hooks hooks_;
  State state_;
  // The tag of the release an install under way was started for (a check may replace the offer
  // meanwhile); the unpacked bundle must carry this version.
  std::optional<std::string> installingVersion_;
  // "vantrel.network": the check's request and the archive download. Made on first use.
  std::unique_ptr<platform::SerialQueue> networkQueue_;
};

}  // namespace vantrel
