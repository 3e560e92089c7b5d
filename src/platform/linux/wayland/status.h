// The status item under Wayland: the Linux status item, with one more line in every menu that
// names what this session cannot do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/status_item.h"
#include "platform/linux/wayland/session.h"
#include "platform/platform.h"

namespace vantrel::platform::linux_wayland {

class NoticeStatusItem : public StatusItem {
 public:
  NoticeStatusItem(StatusItem* item, std::string line) : item_(item), line_(std::move(line)) {}
  bool setIcon(const std::string& path) override { return item_->setIcon(path); }
  void setTitle(const std::string& title) override { item_->setTitle(title); }
  void setMenu(Menu menu) override { item_->setMenu(withNotice(std::move(menu), line_)); }

 private:
  StatusItem* item_;
  std::string line_;
};

class NoticeStatusBar : public StatusBar {
 public:
  NoticeStatusBar(std::string identifier, std::string line)
      : bar_(std::move(identifier)), line_(std::move(line)) {}
  StatusItem* createItem() override;

 private:
  linux_x11::LinuxStatusBar bar_;
  std::string line_;
  std::vector<std::unique_ptr<NoticeStatusItem>> items_;
};

}  // namespace vantrel::platform::linux_wayland
