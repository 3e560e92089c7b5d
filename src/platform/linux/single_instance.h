// One Vantrel per user. The running instance owns a well-known name on the session bus and
// answers one method there, "OpenPanel"; a later start finds the name taken, calls that method and
// leaves. Without a session bus an exclusive lock on a file in the user's runtime directory stands
// in for the name; a later start then cannot reach the running one and only leaves.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "platform/host.h"
#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

namespace instance {
inline constexpr const char* kBusName = "dev.orrinlake.vantrel";
inline constexpr const char* kObjectPath = "/dev/orrinlake/vantrel";
inline constexpr const char* kInterface = "dev.orrinlake.vantrel.Instance";
inline constexpr const char* kOpenPanel = "OpenPanel";
// The lock file's name, in $XDG_RUNTIME_DIR (or, without a usable one, in the user's cache
// folder for this application).
inline constexpr const char* kLockName = "dev.orrinlake.vantrel.lock";
}  // namespace instance

class LinuxSingleInstance : public SingleInstance {
 public:
  LinuxSingleInstance() = default;
  LinuxSingleInstance(const LinuxSingleInstance&) = delete;
  LinuxSingleInstance& operator=(const LinuxSingleInstance&) = delete;

  // Settles whether this process is the running instance; once per process, before the main loop
  // runs (it iterates the default main context while it waits for the bus).
  InstanceClaim claim();

  void onActivate(std::function<void()> handler) override;
  void release() override;

 private:
  enum class NameState { waiting, owned, taken };

  // Exports the object and asks for the name; true once the outcome is known.
  bool ownName();
  // Asks the owner of the name to open its panel. True when it answered; false when the name has
  // no owner any more; `error` set when the owner did not answer.
  bool askOwner(std::string& error);
  InstanceClaim claimLock();

  static void methodCalled(GDBusConnection*, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static void nameAcquired(GDBusConnection*, const gchar* name, gpointer self);
  static void nameLost(GDBusConnection*, const gchar* name, gpointer self);

  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  NameState nameState_ = NameState::waiting;
  int lockFd_ = -1;
  std::function<void()> handler_;
  bool pending_ = false;
};

// The process's one claim, shared by `claimInstance` and the host's platform.
LinuxSingleInstance& processInstance();

}  // namespace vantrel::platform::linux_x11
