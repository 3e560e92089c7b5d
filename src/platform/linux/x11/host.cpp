// The Linux/X11 desktop: GTK on X11 owns the main loop and every platform interface.
#include "platform/host.h"

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/debug_log.h"
#include "common/settings.h"
#include "platform/linux/alerts.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/bundle.h"
#include "platform/linux/defaults.h"
#include "platform/linux/files.h"
#include "platform/linux/glib_support.h"
#include "platform/linux/key_table.h"
#include "platform/linux/login_item.h"
#include "platform/linux/main_loop.h"
#include "platform/linux/notifications.h"
#include "platform/linux/packages.h"
#include "platform/linux/screens.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/status_item.h"
#include "platform/linux/windows.h"
#include "platform/linux/workspace.h"
#include "platform/linux/x11/marker_registry.h"
#include "platform/linux/x11/pasteboard.h"
#include "platform/linux/x11/x11_key_poster.h"
#include "platform/linux/x11/x11_key_tap.h"
#ifdef VANTREL_WAYLAND
#include "platform/linux/wayland/host.h"
#include "platform/linux/wayland/session.h"
#endif

// Last: Xlib defines macros (Status, None, ...) that clash with names of the interfaces above.
#include <gdk/gdkx.h>

namespace vantrel::platform {
namespace linux_x11 {
namespace {

// The longest a quit waits for a shot being typed to stop and put back what it changed.
constexpr std::chrono::milliseconds kShutDownBound{2000};

class LinuxHost : public Host {
 public:
  explicit LinuxHost(GdkDisplay* display)
      : identifier_(settings::defaultIdentifier),
        screens_(display),
        windows_(display, screens_, identifier_),
        statusBar_(identifier_),
        keyTapService_(keyTable_, markers_),
        keyPoster_(keyTable_, markers_),
        pasteboard_(display),
        workspace_(std::filesystem::path(LinuxBundle::executablePath()).filename().string()),
        loginItem_(identifier_, LinuxBundle::executablePath()),
        defaults_(identifier_),
        bundle_(LinuxBundle::executablePath()) {
    // Read before the key tap or the poster first needs it, which is after launching.
    keyTable_.load(bundle_.resourceDirectory() + "/web/renderer/keytable.json");
    keyPoster_.setPrimaryLender(&pasteboard_);
    platform_.mainQueue = &mainQueue_;
    platform_.timers = &timers_;
    platform_.clock = &clock_;
    platform_.screens = &screens_;
    platform_.windows = &windows_;
    platform_.statusBar = &statusBar_;
    platform_.keyTapService = &keyTapService_;
    platform_.keyPoster = &keyPoster_;
    platform_.pasteboard = &pasteboard_;
    platform_.accessibility = &accessibility_;
    platform_.workspace = &workspace_;
    platform_.loginItem = &loginItem_;
    platform_.defaults = &defaults_;
    platform_.bundle = &bundle_;
    platform_.files = &files_;
    platform_.notifications = &notifications_;
    platform_.alerts = &alerts_;
    platform_.packages = &packages_;
    platform_.singleInstance = &processInstance();
    platform_.makeSerialQueue = [](const std::string& label) -> std::unique_ptr<SerialQueue> {
      return std::make_unique<LinuxSerialQueue>(label);
    };
    // However the process is asked to end (the menu, an update, a signal), a shot being typed
    // stops and the keyboard is put back first.
    workspace_.setBeforeExit([this] { keyPoster_.shutDown(kShutDownBound); });
  }

  Platform& platform() override { return platform_; }

  int run(std::function<void()> didFinishLaunching) override {
    return runGtkMain(std::move(didFinishLaunching), [this] { workspace_.requestQuit(); });
  }

 private:
  std::string identifier_;
  LinuxMainQueue mainQueue_;
  LinuxTimers timers_;
  LinuxClock clock_;
  LinuxScreens screens_;
  LinuxWindows windows_;
  LinuxStatusBar statusBar_;
  KeyTable keyTable_;
  MarkerRegistry markers_;
  X11KeyTapService keyTapService_;
  X11KeyPoster keyPoster_;
  LinuxPasteboard pasteboard_;
  AtspiAccessibility accessibility_;
  LinuxWorkspace workspace_;
  LinuxLoginItem loginItem_;
  LinuxDefaults defaults_;
  LinuxBundle bundle_;
  LinuxFiles files_;
  LinuxNotifications notifications_;
  LinuxAlerts alerts_;
  DpkgPackages packages_;
  Platform platform_;
};

}  // namespace
}  // namespace linux_x11

InstanceClaim claimInstance() {
  return linux_x11::processInstance().claim();
}

std::unique_ptr<Host> makeHost(std::string& error) {
#ifdef VANTREL_WAYLAND
  // A Wayland session that offers what the shell needs gets the Wayland backend.
  const linux_wayland::SessionOffer offer = linux_wayland::readSessionOffer();
  const linux_wayland::BackendChoice choice = linux_wayland::chooseBackend(offer);
  debugLog(std::string("백엔드 ") +
           (choice.backend == linux_wayland::Backend::wayland ? "wayland" : "x11") + ": " +
           choice.reason);
  if (choice.backend == linux_wayland::Backend::wayland) {
    return linux_wayland::makeWaylandHost(offer, error);
  }
#endif
  // Only X11 is supported; without an X display GTK cannot start.
  gdk_set_allowed_backends("x11");
  // The key tap, the key poster and AT-SPI use Xlib from threads of their own.
  XInitThreads();
  // This process reads other applications through AT-SPI's client library, which shares one
  // connection and main context with the toolkit's AT-SPI bridge, so GTK must not load the
  // bridge when it starts. Programs started later get the environment as it was.
  const char* noBridge = g_getenv("NO_AT_BRIDGE");
  const std::optional<std::string> savedNoBridge =
      noBridge ? std::optional<std::string>(noBridge) : std::nullopt;
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  g_set_prgname("vantrel");
  // The page's process paints with the CPU and composites with GL. Painting with GL as well, on
  // the software GL renderer where there is no GPU, crashed the page's process inside that
  // renderer (on one of the engine's worker threads) in long runs of shots; painting with the
  // CPU did not. Set before any thread starts, and only where the user has not chosen; the page's
  // processes inherit it.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  const bool started = gtk_init_check(nullptr, nullptr);
  if (savedNoBridge) {
    g_setenv("NO_AT_BRIDGE", savedNoBridge->c_str(), TRUE);
  } else {
    g_unsetenv("NO_AT_BRIDGE");
  }
  if (!started) {
    error = "cannot open the X display (is DISPLAY set?)";
    return nullptr;
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) {
    error = "this program needs an X11 display";
    return nullptr;
  }
  return std::make_unique<linux_x11::LinuxHost>(display);
}

}  // namespace vantrel::platform
