#include "app/app.h"

#include "common/debug_log.h"
#include "common/settings.h"
#include "hotkeys/key_tap.h"

namespace vantrel {

std::shared_ptr<App> App::shared;

App::App(platform::Platform& platform) : platform_(platform) {
  lastChange = platform_.pasteboard->changeCount();
  fireQueue = platform_.makeSerialQueue("vantrel.fire");
  trusted = platform_.accessibility->isTrusted();
}

std::optional<platform::Screen> App::primaryScreen(platform::Screens& screens) {
  auto list = screens.screens();
  for (const auto& screen : list) {
    if (screen.frame.x == 0 && screen.frame.y == 0) return screen;
  }
  if (!list.empty()) return list.front();
  return screens.mainScreen();
}

void App::applicationDidFinishLaunching() {
  // 1. Overlay window, web view and bridge.
  buildWindow();

  // 2-3. Status item with its icon, or the pistol as its title.
  statusItem = platform_.statusBar->createItem();
  auto icon = platform_.bundle->resourcePath("tray", "png");
  if (!icon || !statusItem->setIcon(*icon)) statusItem->setTitle("🔫");

  // 4. The menu, showing the initial status text.
  refreshMenu();

  std::weak_ptr<App> weak = weak_from_this();

  // 5-6. The key tap; without the permission it cannot start yet.
  keyTap =
      std::make_shared<KeyTap>(*platform_.keyTapService, *platform_.mainQueue, [weak](uint32_t id) {
        if (auto app = weak.lock()) app->hotKeyPressed(id);
      });
  if (!keyTap->start()) debugLog("탭 실패 — 권한을 기다린다");

  auto every = [this, weak](double seconds, void (App::*method)()) {
    platform_.timers->schedule(seconds, true, [weak, method] {
      if (auto app = weak.lock()) (app.get()->*method)();
    });
  };

  // 7. The debug triggers, only while debugging.
  if (settings::debugging) registerDebugTriggers();

  // 8. The clipboard poll.
  every(0.25, &App::pollClipboard);

  // 9. The permission poll.
  every(1.5, &App::pollTrust);

  // 10. Ask for the permission once, with the system's prompt.
  if (!trusted && !settings::dryRun) platform_.accessibility->promptForTrust();

  // 11. Update checks: after 20 s once, and every day from launch.
  scheduleUpdateChecks();

  // 12. Keep the overlay on the primary screen's visible frame.
  platform_.screens->onChange([weak] {
    if (auto app = weak.lock()) app->screenParametersChanged();
  });

  // 13. A later start of the application asks this one to show itself: open the panel (never
  // close it, as the menu's toggle would).
  if (platform_.singleInstance) {
    platform_.singleInstance->onActivate([weak] {
      if (auto app = weak.lock()) app->setPanel(true);
    });
  }

  // 14. Asked by the system to end (a quit signal): the same quit as the menu's, which writes the
  // settings that are still on their way first.
  platform_.workspace->onQuitRequest([weak] {
    if (auto app = weak.lock()) app->quit();
  });
}

void App::screenParametersChanged() {
  auto screen = primaryScreen(*platform_.screens);
  if (window && screen) window->setFrame(screen->visibleFrame);
}

}  // namespace vantrel
