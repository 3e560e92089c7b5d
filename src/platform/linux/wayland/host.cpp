#include "platform/linux/wayland/host.h"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "common/debug_log.h"
#include "common/settings.h"
#include "platform/linux/alerts.h"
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
#include "platform/linux/wayland/data_control.h"
#include "platform/linux/wayland/kde_key_tap.h"
#include "platform/linux/wayland/kwin_fake_input.h"
#include "platform/linux/wayland/kwin_windows.h"
#include "platform/linux/wayland/overlay.h"
#include "platform/linux/wayland/status.h"
#include "platform/linux/wayland/sway_key_tap.h"
#include "platform/linux/wayland/sway_windows.h"
#include "platform/linux/wayland/virtual_keyboard.h"
#include "platform/linux/windows.h"

namespace vantrel::platform::linux_wayland {
namespace {

using namespace linux_x11;

constexpr std::chrono::milliseconds kShutDownBound{2000};

// Where the session gives no way to bind global keys: the tap cannot start.
class NoKeyTap : public KeyTapService {
 public:
  bool start(const std::string&, std::function<bool(const KeyEvent&)>) override { return false; }
  void reenable() override {}
  void stop() override {}
  void setInterest(const std::vector<std::pair<int64_t, uint64_t>>&) override {}
};

// Where the session gives no access to the clipboard: nothing is seen, nothing is written.
class NoPasteboard : public Pasteboard {
 public:
  int64_t changeCount() override { return 0; }
  std::optional<std::vector<std::string>> types() override { return std::nullopt; }
  PasteboardText string(size_t) override { return {}; }
  void setString(const std::string&) override {}
  bool waitUntilRead(int64_t, double) override { return false; }
};

std::string provider(const std::vector<Capability>& capabilities, const std::string& name);

bool present(const std::vector<Capability>& capabilities, const std::string& name) {
  for (const auto& capability : capabilities) {
    if (capability.name == name) return capability.present();
  }
  return false;
}

std::string provider(const std::vector<Capability>& capabilities, const std::string& name) {
  for (const auto& capability : capabilities) {
    if (capability.name == name) return capability.provider;
  }
  return {};
}

class WaylandHost : public Host {
 public:
  WaylandHost(GdkDisplay* display, const std::vector<Capability>& capabilities)
      : identifier_(settings::defaultIdentifier),
        screens_(display),
        // KWin hands the keyboard on only when the surface holding it goes away.
        layerWindows_(display, screens_, identifier_,
                      provider(capabilities, "hotkeys") == "KDE global shortcuts"),
        plainWindows_(display, screens_, identifier_),
        statusBar_(identifier_, capabilityMenuLine(capabilities)),
        workspace_(std::filesystem::path(LinuxBundle::executablePath()).filename().string(),
                   [this] { layerWindows_.resignKey(); }),
        loginItem_(identifier_, LinuxBundle::executablePath()),
        defaults_(identifier_),
        bundle_(LinuxBundle::executablePath()) {
    keyTable_.load(bundle_.resourceDirectory() + "/web/renderer/keytable.json");
    // Hotkeys: the compositor's own binding channel.
    const std::string hotkeys = provider(capabilities, "hotkeys");
    BindingGate* gate = nullptr;
    std::function<void(std::function<void(uint32_t, uint64_t)>)> setPassOn;
    if (hotkeys == "sway IPC bindings") {
      auto tap = std::make_unique<SwayKeyTapService>(keyTable_);
      gate = tap.get();
      setPassOn = [t = tap.get()](auto passOn) { t->setPassOn(std::move(passOn)); };
      keyTap_ = std::move(tap);
    } else if (hotkeys == "KDE global shortcuts") {
      auto tap = std::make_unique<KdeKeyTapService>(keyTable_);
      gate = tap.get();
      setPassOn = [t = tap.get()](auto passOn) { t->setPassOn(std::move(passOn)); };
      keyTap_ = std::move(tap);
    } else {
      // A tap on the GlobalShortcuts portal would go here (see session.h).
      keyTap_ = std::make_unique<NoKeyTap>();
    }
    // Keys: a virtual keyboard, or KDE's fake input.
    bool canPost = false;
    std::function<void(uint32_t, uint64_t)> replay;
    const std::string caret = provider(capabilities, "caret");
    // The KWin script tells both where the active window is and which application it is.
    if (caret == "AT-SPI and a KWin script" ||
        provider(capabilities, "typing").rfind("KDE fake input", 0) == 0) {
      windowTracker_ = std::make_unique<KwinWindowTracker>();
    }
    if (provider(capabilities, "typing") == "virtual keyboard") {
      auto poster = std::make_unique<WaylandKeyPoster>(keyTable_, gate);
      if (caret == "AT-SPI and sway IPC") poster->setFrontApp([] { return swayFrontApp(); });
      if (pasteboard_.available()) poster->setPrimaryLender(&pasteboard_);
      canPost = poster->available();
      replay = [p = poster.get()](uint32_t keycode, uint64_t flags) { p->replay(keycode, flags); };
      shutDown_ = [p = poster.get()] { p->shutDown(kShutDownBound); };
      keyPoster_ = std::move(poster);
    } else if (provider(capabilities, "typing").rfind("KDE fake input", 0) == 0) {
      auto poster = std::make_unique<KwinKeyPoster>(keyTable_, &pasteboard_, gate);
      poster->setFrontApp([tracker = windowTracker_.get()] { return tracker->activeApp(); });
      canPost = poster->available();
      replay = [p = poster.get()](uint32_t keycode, uint64_t flags) { p->replay(keycode, flags); };
      shutDown_ = [p = poster.get()] { p->shutDown(kShutDownBound); };
      keyPoster_ = std::move(poster);
    } else {
      // A poster on the RemoteDesktop portal would go here (see session.h).
      keyPoster_ = std::make_unique<WaylandKeyPoster>(keyTable_, nullptr);
    }
    if (setPassOn && replay) setPassOn(replay);
    // The focused window's place, for the caret.
    using FrontWindow = linux_x11::AtspiAccessibility::FrontWindow;
    linux_x11::AtspiAccessibility::FrontWindowSource frontWindow;
    if (caret == "AT-SPI and sway IPC") {
      frontWindow = []() -> std::optional<FrontWindow> {
        auto window = swayFocusedWindow();
        if (!window || window->pid <= 0) return std::nullopt;
        return FrontWindow{static_cast<unsigned>(window->pid), window->origin};
      };
    } else if (caret == "AT-SPI and a KWin script") {
      frontWindow = [tracker = windowTracker_.get()] { return tracker->activeWindow(); };
    }
    accessibility_ = std::make_unique<WaylandAccessibility>(canPost, std::move(frontWindow));

    platform_.mainQueue = &mainQueue_;
    platform_.timers = &timers_;
    platform_.clock = &clock_;
    platform_.screens = &screens_;
    platform_.windows =
        present(capabilities, "overlay") ? static_cast<Windows*>(&layerWindows_) : &plainWindows_;
    platform_.statusBar = &statusBar_;
    platform_.keyTapService = keyTap_.get();
    platform_.keyPoster = keyPoster_.get();
    platform_.pasteboard =
        pasteboard_.available() ? static_cast<Pasteboard*>(&pasteboard_) : &noPasteboard_;
    platform_.accessibility = accessibility_.get();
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
    // However the process is asked to end, the compositor's bindings and script go and no key
    // stays held.
    workspace_.setBeforeExit([this] {
      keyTap_->stop();
      if (shutDown_) shutDown_();
      if (windowTracker_) windowTracker_->unload();
    });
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
  LayerWindows layerWindows_;
  LinuxWindows plainWindows_;
  NoticeStatusBar statusBar_;
  KeyTable keyTable_;
  DataControlPasteboard pasteboard_;
  NoPasteboard noPasteboard_;
  std::unique_ptr<KeyTapService> keyTap_;
  // Before the poster, which asks it for the application in front.
  std::unique_ptr<KwinWindowTracker> windowTracker_;
  std::unique_ptr<KeyPoster> keyPoster_;
  std::function<void()> shutDown_;
  std::unique_ptr<WaylandAccessibility> accessibility_;
  SwayWorkspace workspace_;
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

std::unique_ptr<Host> makeWaylandHost(const SessionOffer& offer, std::string& error) {
  GdkDisplay* display = startGtk("wayland");
  if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) {
    error = "cannot open the Wayland display (is WAYLAND_DISPLAY set?)";
    return nullptr;
  }
  const std::vector<Capability> capabilities = assessCapabilities(offer);
  writeStandardError(capabilityReport(capabilities));
  return std::make_unique<WaylandHost>(display, capabilities);
}

}  // namespace vantrel::platform::linux_wayland
