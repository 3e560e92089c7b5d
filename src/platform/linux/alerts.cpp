#include "platform/linux/alerts.h"

#include <gtk/gtk.h>

namespace vantrel::platform::linux_x11 {

int LinuxAlerts::runModal(const std::string& message, const std::string& informative,
                          const std::vector<std::string>& buttons) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", message.c_str());
  if (!informative.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informative.c_str());
  }
  const int count = static_cast<int>(buttons.size());
  for (int i = 0; i < count; ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[static_cast<size_t>(i)].c_str(), i);
  }
  // Above the overlay, which is kept above ordinary windows.
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response >= 0 && response < count ? response : -1;
}

}  // namespace vantrel::platform::linux_x11
