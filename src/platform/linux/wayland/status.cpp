#include "platform/linux/wayland/status.h"

namespace vantrel::platform::linux_wayland {

StatusItem* NoticeStatusBar::createItem() {
  StatusItem* item = bar_.createItem();
  if (!item) return nullptr;
  items_.push_back(std::make_unique<NoticeStatusItem>(item, line_));
  return items_.back().get();
}

}  // namespace vantrel::platform::linux_wayland
