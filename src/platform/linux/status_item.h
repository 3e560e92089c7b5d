// The status item as an application indicator with a GTK menu.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vantrel::platform::linux_x11 {

class LinuxStatusItem : public StatusItem {
 public:
  explicit LinuxStatusItem(const std::string& id);
  LinuxStatusItem(const LinuxStatusItem&) = delete;
  LinuxStatusItem& operator=(const LinuxStatusItem&) = delete;

  bool setIcon(const std::string& path) override;
  void setTitle(const std::string& title) override;
  void setMenu(Menu menu) override;

 private:
  void show(GtkWidget* menu);

  AppIndicator* indicator_;
  GtkWidget* menu_ = nullptr;  // owned: the indicator keeps its own reference too
};

class LinuxStatusBar : public StatusBar {
 public:
  explicit LinuxStatusBar(std::string identifier) : identifier_(std::move(identifier)) {}
  StatusItem* createItem() override;

 private:
  std::string identifier_;
  std::vector<std::unique_ptr<LinuxStatusItem>> items_;
};

}  // namespace vantrel::platform::linux_x11
