#include "platform/linux/status_item.h"

#include <functional>
#include <utility>

#include "platform/linux/glib_support.h"

namespace vantrel::platform::linux_x11 {
namespace {

using Action = std::function<void()>;

// A menu action runs from the main loop once the menu has finished handling the click, so it may
// rebuild the menu that holds its item.
void activated(GtkMenuItem*, gpointer data) {
  runOnMainLoop(*static_cast<Action*>(data));
}

GtkWidget* buildMenu(const Menu& model) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : model.items) {
    GtkWidget* widget;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else if (item.checked) {
      widget = gtk_check_menu_item_new_with_label(item.title.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), TRUE);
    } else {
      widget = gtk_menu_item_new_with_label(item.title.c_str());
    }
    if (!item.separator) {
      gtk_widget_set_sensitive(widget, item.enabled && item.action ? TRUE : FALSE);
      if (item.action) {
        g_signal_connect_data(
            widget, "activate", G_CALLBACK(activated), new Action(item.action),
            +[](gpointer action, GClosure*) { delete static_cast<Action*>(action); },
            GConnectFlags(0));
      }
    }
    gtk_widget_show(widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  return menu;
}

}  // namespace

LinuxStatusItem::LinuxStatusItem(const std::string& id)
    : indicator_(app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)) {
  // An indicator is shown only once it has a menu.
  show(buildMenu(Menu{}));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

bool LinuxStatusItem::setIcon(const std::string& path) {
  GError* failure = nullptr;
  const GObjectPtr<GdkPixbuf> image(gdk_pixbuf_new_from_file(path.c_str(), &failure));
  const GErrorPtr error(failure);
  if (!image) return false;
  app_indicator_set_icon_full(indicator_, path.c_str(), "Vantrel");
  return true;
}

void LinuxStatusItem::setTitle(const std::string& title) {
  app_indicator_set_label(indicator_, title.c_str(), title.c_str());
}

void LinuxStatusItem::setMenu(Menu menu) {
  show(buildMenu(menu));
}

void LinuxStatusItem::show(GtkWidget* menu) {
  g_object_ref_sink(menu);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  menu_ = menu;
}

StatusItem* LinuxStatusBar::createItem() {
  items_.push_back(std::make_unique<LinuxStatusItem>(identifier_));
  return items_.back().get();
}

}  // namespace vantrel::platform::linux_x11
