// Starting at login: an XDG autostart entry, "$XDG_CONFIG_HOME/autostart/<identifier>.desktop",
// that starts this executable.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxLoginItem : public LoginItem {
 public:
  LinuxLoginItem(std::string identifier, std::string executable)
      : identifier_(std::move(identifier)), executable_(std::move(executable)) {}

  // Enabled while the entry exists as a desktop entry that is neither hidden ("Hidden=true") nor
  // switched off ("X-GNOME-Autostart-enabled=false"); not registered otherwise.
  Status status() override;
  // Writes the entry whole (a temporary file renamed over it).
  std::optional<std::string> registerItem() override;
  // Removes the entry; an entry that is not there is no error.
  std::optional<std::string> unregisterItem() override;

  std::string entryPath() const;

 private:
  std::string identifier_;
  std::string executable_;
};

}  // namespace vantrel::platform::linux_x11
