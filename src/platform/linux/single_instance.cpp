#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "common/debug_log.h"

namespace vantrel::platform::linux_x11 {
namespace {

constexpr const char* kIntrospection =
    "<node>"
    "  <interface name='dev.orrinlake.vantrel.Instance'>"
    "    <method name='OpenPanel'/>"
    "  </interface>"
    "</node>";

// How long a later start waits for the running instance to answer.
constexpr int kAskTimeoutMillis = 10000;
// The running instance may quit between a later start's request for the name and its call; the
// later start then asks for the name again, this many times in all.
constexpr int kNameAttempts = 3;

constexpr const char* kOpened = "vantrel: already running; opened its panel";
constexpr const char* kRunning = "vantrel: already running";

// Only a folder of this user that nobody else may write to holds the lock: elsewhere another user
// could put a file of their own, or a link, in its place.
bool isPrivateFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::string> lockFolder() {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && isPrivateFolder(runtime)) return std::string(runtime);
  const std::string cache = std::string(g_get_user_cache_dir()) + "/" + instance::kBusName;
  if (g_mkdir_with_parents(cache.c_str(), 0700) == 0 && isPrivateFolder(cache)) return cache;
  return std::nullopt;
}

// The running instance is gone (or going) rather than silent.
bool ownerIsGone(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
}

}  // namespace

LinuxSingleInstance& processInstance() {
  static LinuxSingleInstance claim;
  return claim;
}

InstanceClaim LinuxSingleInstance::claim() {
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  if (bus_) {
    for (int attempt = 0; attempt < kNameAttempts && ownName(); ++attempt) {
      if (nameState_ == NameState::owned) return {};
      std::string silence;
      if (askOwner(silence)) return {false, kOpened};
      if (!silence.empty()) {
        writeStandardError("vantrel: the running Vantrel did not answer: " + silence + "\n");
        return {false, kRunning};
      }
    }
    // The bus would not settle the name: the lock decides instead.
    if (owner_ != 0) g_bus_unown_name(std::exchange(owner_, 0));
    if (registration_ != 0) {
      g_dbus_connection_unregister_object(bus_, std::exchange(registration_, 0));
    }
  }
  return claimLock();
}

bool LinuxSingleInstance::ownName() {
  if (registration_ == 0) {
    static const GDBusInterfaceVTable vtable = {methodCalled, nullptr, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    GError* error = nullptr;
    // Exported before the name is asked for, so that nobody finds the name without the method.
    registration_ = g_dbus_connection_register_object(
        bus_, instance::kObjectPath, node->interfaces[0], &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(node);
    g_clear_error(&error);
    if (registration_ == 0) return false;
  }
  if (owner_ != 0) g_bus_unown_name(std::exchange(owner_, 0));
  nameState_ = NameState::waiting;
  owner_ =
      g_bus_own_name_on_connection(bus_, instance::kBusName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                   nameAcquired, nameLost, this, nullptr);
  // The answer comes through the default main context, which nothing else uses yet.
  while (nameState_ == NameState::waiting) g_main_context_iteration(nullptr, TRUE);
  return !g_dbus_connection_is_closed(bus_);
}

bool LinuxSingleInstance::askOwner(std::string& error) {
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, instance::kBusName, instance::kObjectPath, instance::kInterface, instance::kOpenPanel,
      nullptr, G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NO_AUTO_START, kAskTimeoutMillis, nullptr,
      &failure);
  if (reply) {
    g_variant_unref(reply);
    return true;
  }
  if (!ownerIsGone(failure)) {
    error = failure && failure->message ? failure->message : "unknown error";
  }
  g_clear_error(&failure);
  return false;
}

InstanceClaim LinuxSingleInstance::claimLock() {
  const auto folder = lockFolder();
  if (!folder) {
    writeStandardError(
        "vantrel: no private folder for the instance lock (XDG_RUNTIME_DIR), so another running "
        "Vantrel cannot be noticed\n");
    return {};
  }
  const std::string path = *folder + "/" + instance::kLockName;
  // Never through a link, never a file of someone else; closed when the process runs another
  // program, so that a build started in its place can take the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  struct stat info {};
  std::string problem;
  if (fd < 0) {
    problem = std::strerror(errno);
  } else if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    problem = "not a plain file of this user";
  } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    lockFd_ = fd;
    return {};
  } else if (errno == EWOULDBLOCK) {
    ::close(fd);
    return {false, kRunning};
  } else {
    problem = std::strerror(errno);
  }
  if (fd >= 0) ::close(fd);
  writeStandardError("vantrel: cannot use the instance lock " + path + " (" + problem +
                     "), so another running Vantrel cannot be noticed\n");
  return {};
}

void LinuxSingleInstance::onActivate(std::function<void()> handler) {
  handler_ = std::move(handler);
  if (handler_ && std::exchange(pending_, false)) handler_();
}

void LinuxSingleInstance::release() {
  handler_ = nullptr;
  pending_ = false;
  // Gives the name back and waits until the bus has taken it.
  if (owner_ != 0) g_bus_unown_name(std::exchange(owner_, 0));
  if (registration_ != 0)
    g_dbus_connection_unregister_object(bus_, std::exchange(registration_, 0));
  if (lockFd_ >= 0) ::close(std::exchange(lockFd_, -1));
}

void LinuxSingleInstance::methodCalled(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar* method, GVariant*,
                                       GDBusMethodInvocation* invocation, gpointer self) {
  // The bus checks the call against the interface: only OpenPanel, without arguments, gets here.
  auto* me = static_cast<LinuxSingleInstance*>(self);
  if (g_strcmp0(method, instance::kOpenPanel) != 0) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (me->handler_) {
    me->handler_();
  } else {
    me->pending_ = true;
  }
}

void LinuxSingleInstance::nameAcquired(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<LinuxSingleInstance*>(self)->nameState_ = NameState::owned;
}

void LinuxSingleInstance::nameLost(GDBusConnection*, const gchar*, gpointer self) {
  // Losing the name later (the bus went away) changes nothing for the running instance.
  auto* me = static_cast<LinuxSingleInstance*>(self);
  if (me->nameState_ == NameState::waiting) me->nameState_ = NameState::taken;
}

}  // namespace vantrel::platform::linux_x11
