// The Linux/X11 desktop: GTK on X11 owns the main loop and every platform interface.
#include "platform/host.h"

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/debug_log.h"
#include "common/settings.h"
#include "platform/linux/alerts.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/bundle.h"
#include "platform/linux/defaults.h"
#include "platform/linux/files.h"
#include "platform/linux/glib_support.h"
#include "platform/linux/gtk_start.h"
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
  // The key tap, the key poster and AT-SPI use Xlib from threads of their own.
  XInitThreads();
  GdkDisplay* display = linux_x11::startGtk("x11");
  if (!display) {
    error = "cannot open the X display (is DISPLAY set?)";
    return nullptr;
  }
  if (!GDK_IS_X11_DISPLAY(display)) {
    error = "this program needs an X11 display";
    return nullptr;
  }
  return std::make_unique<linux_x11::LinuxHost>(display);
}

}  // namespace vantrel::platform
