// Named notifications posted by other processes (`vantrel-notify NAME`): signals on the session
// bus. Nothing listens until the first name is observed.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxNotifications : public Notifications {
 public:
  LinuxNotifications() = default;
  ~LinuxNotifications() override;
  LinuxNotifications(const LinuxNotifications&) = delete;
  LinuxNotifications& operator=(const LinuxNotifications&) = delete;

  // The first call connects to the session bus and subscribes; a failure is written to standard
  // error once and leaves every name unobserved.
  void observe(const std::string& name, std::function<void()> handler) override;

 private:
  static void received(GDBusConnection*, const gchar* sender, const gchar* path,
                       const gchar* interface, const gchar* signal, GVariant* parameters,
                       gpointer self);

  std::map<std::string, std::vector<std::function<void()>>> handlers_;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  bool subscribed_ = false;  // tried already, whether or not it worked
};

}  // namespace vantrel::platform::linux_x11
