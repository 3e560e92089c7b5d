#include "app/app.h"

#include <cmath>
#include <cstdio>

#include "common/debug_log.h"
#include "common/settings.h"
#include "fire/caret_locator.h"
#include "fire/fire_engine.h"
#include "hotkeys/key_tap.h"
#include "watchers/clipboard_watcher.h"
#include "watchers/trust_watcher.h"

namespace vantrel {
namespace {

// A coordinate for the log: truncated toward zero.
std::string whole(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f", std::trunc(value) + 0.0);
  return buffer;
}

}  // namespace

std::shared_ptr<App> App::shared;

App::App(platform::Platform& platform) : platform_(platform) {
  platform::Platform& p = platform_;
  caret_ = std::make_shared<CaretLocator>(*p.accessibility, *p.clock);
  clipboard_ = std::make_shared<ClipboardWatcher>(
      *p.pasteboard, *p.mainQueue, p.makeSerialQueue,
      ClipboardWatcher::Hooks{
          [this](const std::string& text) { call("__gunCopied", {nlohmann::json(text)}); },
          [this] { call("__gunCopiedOther"); }});
  trust_ = std::make_unique<TrustWatcher>(*p.accessibility, *p.workspace,
                                          [this](bool now) { trustChanged(now); });
  fireEngine_ = std::make_unique<FireEngine>(
      *p.keyPoster, *p.pasteboard, *p.clock, *p.mainQueue, *p.accessibility, caret_, clipboard_,
      p.makeSerialQueue("vantrel.fire"),
      FireEngine::Hooks{[this](std::optional<platform::Point> at, const std::string& text) {
                          showShot(at, text);
                        },
                        [this] { trust_->pollTrust(); }});
}

App::~App() = default;

void App::trustChanged(bool now) {
  const char* word = now ? "true" : "false";
  if (keyTap) {
    if (now) {
      keyTap->start();
    } else {
      keyTap->stop();
    }
  }
  if (webView) {
    webView->evaluate(std::string("window.__gunTrustedNow = ") + word +
                      "; window.__gunTrusted && window.__gunTrusted(" + word + ")");
  }
  refreshMenu();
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

  // 7. The debug triggers, only while debugging.
  if (settings::debugging) registerDebugTriggers();

  // 8. The clipboard poll.
  platform_.timers->schedule(0.25, true, [weak] {
    if (auto app = weak.lock()) app->clipboard_->pollClipboard();
  });

  // 9. The permission poll.
  platform_.timers->schedule(1.5, true, [weak] {
    if (auto app = weak.lock()) app->trust_->pollTrust();
  });

  // 10. Ask for the permission once, with the system's prompt.
  if (!trust_->trusted() && !settings::dryRun) platform_.accessibility->promptForTrust();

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

void App::showShot(std::optional<platform::Point> at, const std::string& text) {
  // The window is built at launch, before anything can fire.
  if (!window) return;
  const platform::Rect frame = window->frame();
  double x = 0;
  double y = 0;
  std::string label;
  if (at) {
    auto screen = primaryScreen(*platform_.screens);
    const double height = screen ? screen->frame.h : 0;
    x = at->x - frame.minX();
    y = at->y - (height - frame.maxY());
    label = "글자 커서";
  } else {
    const platform::Point mouse = platform_.screens->pointerLocation();
    x = mouse.x - frame.minX();
    y = frame.maxY() - mouse.y;
    label = "마우스";
  }
  debugLog("과녁 " + label + " " + whole(x) + "," + whole(y));
  call("__gunShotAt", {x, y, text});
}

}  // namespace vantrel
