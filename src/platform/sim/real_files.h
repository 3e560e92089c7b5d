// Files on the real file system, for tests that need real files behind the simulated platform
// (archives, bundles, swaps). Install with `sim.platform().files = &realFiles`.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vantrel::sim {

class RealFiles final : public platform::Files {
 public:
  // Home, temporary and trash directories, all under `root` (created when missing).
  explicit RealFiles(const std::string& root);

  std::string homeDirectory() override { return home; }
  std::string temporaryDirectory() override { return tmp; }
  std::optional<std::string> createDirectory(const std::string& path) override;
  // Renames, like the desktop backend.
  std::optional<std::string> move(const std::string& from, const std::string& to) override;
  std::optional<std::string> remove(const std::string& path) override;
  // Moves into `trashDirectory`, under the item's own name.
  std::optional<std::string> trash(const std::string& path) override;
  std::optional<std::vector<std::string>> list(const std::string& directory) override;
  std::vector<std::string> traceLocations(const std::string& identifier) override;
  Kind kind(const std::string& path) override;
  std::optional<std::string> read(const std::string& path, size_t limit) override;
  std::optional<std::string> sha256(const std::string& path) override;
  std::optional<std::string> removeEntry(const std::string& path) override;

  std::string home;
  std::string tmp;
  std::string trashDirectory;
  // Runs before each move; an answer fails the move with that error and leaves the files alone.
  std::function<std::optional<std::string>(const std::string& from, const std::string& to)>
      beforeMove;
  // "move <from> -> <to>", "remove <path>", ... in order.
  std::vector<std::string> operations;
  // The last listing returned for each directory.
  std::map<std::string, std::vector<std::string>> listed;
};

}  // namespace vantrel::sim
