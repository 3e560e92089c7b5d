#include "platform/linux/glib_support.h"

#include <utility>

namespace vantrel::platform::linux_x11 {
namespace {

using Task = std::function<void()>;

gboolean runTask(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data) {
  delete static_cast<Task*>(data);
}

}  // namespace

void runOnMainLoop(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, runTask, new Task(std::move(task)), deleteTask);
}

void invokeOn(GMainContext* context, std::function<void()> task) {
  g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, runTask, new Task(std::move(task)),
                             deleteTask);
}

}  // namespace vantrel::platform::linux_x11
