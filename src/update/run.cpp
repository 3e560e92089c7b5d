#include "update/run.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantrel {

namespace {

// Owns the spawn attributes and file actions for one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    fileActionsReady_ = posix_spawn_file_actions_init(&fileActions_) == 0;
    attributesReady_ = posix_spawnattr_init(&attributes_) == 0;
  }
  ~SpawnSetup() {
    if (fileActionsReady_) posix_spawn_file_actions_destroy(&fileActions_);
    if (attributesReady_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Null device on standard output and error; signal mask and dispositions reset to the defaults
  // so that whatever the calling thread blocks or ignores does not leak into the tool.
  bool prepare() {
    if (!fileActionsReady_ || !attributesReady_) return false;
    if (posix_spawn_file_actions_addopen(&fileActions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) !=
            0 ||
        posix_spawn_file_actions_addopen(&fileActions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0) !=
            0) {
      return false;
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    return posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
           posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) ==
               0;
  }

  const posix_spawn_file_actions_t* fileActions() const { return &fileActions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t fileActions_{};
  posix_spawnattr_t attributes_{};
  bool fileActionsReady_ = false;
  bool attributesReady_ = false;
};

}  // namespace

int32_t run(const std::string& path, const std::vector<std::string>& arguments) {
  // Some C libraries report a failed exec only as the child's exit status 127; checking first keeps
  // a missing or non-executable program at -1 everywhere.
  if (path.empty() || access(path.c_str(), X_OK) != 0) return -1;

  SpawnSetup setup;
  if (!setup.prepare()) return -1;

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  if (posix_spawn(&child, path.c_str(), setup.fileActions(), setup.attributes(), argv.data(),
                  environ) != 0) {
    return -1;
  }

  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace vantrel
