#include "platform/linux/workspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/linux/bundle.h"
#include "platform/linux/glib_support.h"

// Last: Xlib defines macros (Status, None, ...) that clash with names of the interfaces above.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace vantrel::platform::linux_x11 {
namespace {

GdkDisplay* x11Display() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

Window rootWindow(GdkDisplay* display) {
  return GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_display_get_default_screen(display)));
}

Atom atom(GdkDisplay* display, const char* name) {
  return gdk_x11_get_xatom_by_name_for_display(display, name);
}

// The first 32-bit item of `window`'s property `name` of type `type`; none when the property is
// missing, has another form, or the window is gone.
std::optional<unsigned long> firstItem(GdkDisplay* display, Window window, const char* name,
                                       Atom type) {
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  Atom actualType = 0;
  int actualFormat = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int status = XGetWindowProperty(xdisplay, window, atom(display, name), 0, 1, False, type,
                                        &actualType, &actualFormat, &count, &after, &data);
  const int error = gdk_x11_display_error_trap_pop(display);
  std::optional<unsigned long> result;
  if (status == Success && error == 0 && data && actualType == type && actualFormat == 32 &&
      count >= 1) {
    // Xlib hands 32-bit items over as longs.
    result = reinterpret_cast<unsigned long*>(data)[0];
  }
  if (data) XFree(data);
  return result;
}

std::string windowName(GdkDisplay* display, Window window) {
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  std::string name;
  gdk_x11_display_error_trap_push(display);
  XClassHint hint{};
  if (XGetClassHint(xdisplay, window, &hint)) {
    if (hint.res_class) name = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  if (name.empty()) {
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(xdisplay, window, atom(display, "_NET_WM_NAME"), 0, 1024, False,
                           atom(display, "UTF8_STRING"), &actualType, &actualFormat, &count, &after,
                           &data) == Success &&
        data && actualFormat == 8) {
      name.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return name;
}

// Whether the window manager announces `name` in the root window's _NET_SUPPORTED.
bool managerSupports(GdkDisplay* display, const char* name) {
  return gdk_x11_screen_supports_net_wm_hint(gdk_display_get_default_screen(display),
                                             gdk_atom_intern(name, FALSE));
}

// The X server's current time: a property change on a window of our own, read back from the
// event it causes.
guint32 serverTime(GdkDisplay* display) {
  static GdkWindow* clock = nullptr;
  if (!clock) {
    GdkWindowAttr attributes{};
    attributes.wclass = GDK_INPUT_ONLY;
    attributes.window_type = GDK_WINDOW_TOPLEVEL;
    attributes.event_mask = GDK_PROPERTY_CHANGE_MASK;
    attributes.x = -1;
    attributes.y = -1;
    attributes.width = 1;
    attributes.height = 1;
    clock = gdk_window_new(gdk_screen_get_root_window(gdk_display_get_default_screen(display)),
                           &attributes, GDK_WA_X | GDK_WA_Y);
  }
  return gdk_x11_get_server_time(clock);
}

// Marks every descriptor from 3 up to close when the process executes another program.
void closeOnExec() {
#ifdef CLOSE_RANGE_CLOEXEC
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return;
  const int own = dirfd(folder);
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long descriptor = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || descriptor < 3 || descriptor == own) continue;
    const int flags = fcntl(static_cast<int>(descriptor), F_GETFD);
    if (flags >= 0) fcntl(static_cast<int>(descriptor), F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(folder);
}

}  // namespace

uint64_t activeWindow(GdkDisplay* display) {
  return firstItem(display, rootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW).value_or(0);
}

void requestActivation(GdkDisplay* display, uint64_t window) {
  if (window == 0) return;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const Window root = rootWindow(display);
  const guint32 time = serverTime(display);
  gdk_x11_display_error_trap_push(display);
  if (managerSupports(display, "_NET_ACTIVE_WINDOW")) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = atom(display, "_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // the request comes from the user
    event.xclient.data.l[1] = static_cast<long>(time);
    event.xclient.data.l[2] = static_cast<long>(activeWindow(display));
    XSendEvent(xdisplay, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XRaiseWindow(xdisplay, static_cast<Window>(window));
    XSetInputFocus(xdisplay, static_cast<Window>(window), RevertToParent, time);
  }
  XFlush(xdisplay);
  gdk_x11_display_error_trap_pop_ignored(display);
}

std::optional<RunningApp> LinuxWorkspace::frontmostApplication() {
  GdkDisplay* display = x11Display();
  if (!display) return std::nullopt;
  const uint64_t window = activeWindow(display);
  if (window == 0) return std::nullopt;
  RunningApp app;
  app.handle = window;
  app.pid = static_cast<int64_t>(
      firstItem(display, static_cast<Window>(window), "_NET_WM_PID", XA_CARDINAL).value_or(0));
  app.name = windowName(display, static_cast<Window>(window));
  return app;
}

int64_t LinuxWorkspace::currentPid() {
  return static_cast<int64_t>(getpid());
}

LinuxWorkspace::LinuxWorkspace(std::string executableName)
    : executableName_(executableName.empty() ? "vantrel" : std::move(executableName)) {}

void LinuxWorkspace::activateSelf() {}

void LinuxWorkspace::deactivateSelf() {
  GdkDisplay* display = x11Display();
  if (!display) return;
  const uint64_t window = activeWindow(display);
  if (window == 0) return;
  const auto pid = firstItem(display, static_cast<Window>(window), "_NET_WM_PID", XA_CARDINAL);
  if (!pid || static_cast<int64_t>(*pid) != currentPid()) return;
  // Focus on the root makes the window manager pass it to the next window in its focus order.
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const guint32 time = serverTime(display);
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(xdisplay, PointerRoot, RevertToPointerRoot, time);
  XFlush(xdisplay);
  gdk_x11_display_error_trap_pop_ignored(display);
}

void LinuxWorkspace::activate(const RunningApp& app) {
  if (GdkDisplay* display = x11Display()) requestActivation(display, app.handle);
}

bool LinuxWorkspace::openURL(const std::string& url) {
  GError* error = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  g_clear_error(&error);
  return opened;
}

std::string LinuxWorkspace::program(const std::string& path) const {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) return path;
  return (std::filesystem::path(path) / executableName_).string();
}

void LinuxWorkspace::openApplication(const std::string& path,
                                     std::function<void(bool ok)> completion) {
  std::string executable = program(path);
  gchar* argv[] = {executable.data(), nullptr};
  GError* spawnError = nullptr;
  const bool started = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                     nullptr, &spawnError);
  g_clear_error(&spawnError);
  if (!completion) return;
  // The answer comes later, from the main loop.
  runOnMainLoop([completion, started] { completion(started); });
}

void LinuxWorkspace::relaunch(const std::string& path,
                              std::function<void(const std::string& error)> failed) {
  std::string executable = program(path);
  std::string problem;
  if (access(executable.c_str(), X_OK) != 0) {
    problem = executable + ": " + std::strerror(errno);
  } else {
    std::fflush(nullptr);
    closeOnExec();
    // The new program starts with no signal blocked, whatever this thread blocks.
    sigset_t none;
    sigset_t blocked;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, &blocked);
    char* argv[] = {executable.data(), nullptr};
    execv(executable.c_str(), argv);
    problem = executable + ": " + std::strerror(errno);
    pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
  }
  if (failed) runOnMainLoop([failed, problem] { failed(problem); });
}

void LinuxWorkspace::terminate() {
  if (auto hook = std::exchange(beforeExit_, nullptr)) hook();
  if (gtk_main_level() > 0) gtk_main_quit();
  std::fflush(nullptr);
  std::exit(0);
}

}  // namespace vantrel::platform::linux_x11
