#include "app/app.h"

#include "app/debug_log.h"
#include "app/settings.h"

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

  // 10. Ask for the permission once, with the system's prompt.
  if (!trusted && !settings::dryRun) platform_.accessibility->promptForTrust();

  // 12. Keep the overlay on the primary screen's visible frame.
  std::weak_ptr<App> weak = weak_from_this();
  platform_.screens->onChange([weak] {
    if (auto app = weak.lock()) app->screenParametersChanged();
  });
}

void App::screenParametersChanged() {
  auto screen = primaryScreen(*platform_.screens);
  if (window && screen) window->setFrame(screen->visibleFrame);
}

}  // namespace vantrel
