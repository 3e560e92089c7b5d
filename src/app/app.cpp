#include "app/app.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/debug_log.h"
#include "common/settings.h"
#include "fire/caret_locator.h"
#include "fire/fire_engine.h"
#include "fire/shot_marker.h"
#include "host/page_bridge.h"
#include "host/panel.h"
#include "hotkeys/hotkey_router.h"
#include "menu/debug_triggers.h"
#include "menu/housekeeping.h"
#include "menu/installation.h"
#include "menu/status_menu.h"
#include "update/version.h"
#include "watchers/clipboard_watcher.h"
#include "watchers/trust_watcher.h"

namespace vantrel {

App::App(platform::Platform& platform, Updater::Config updates) : platform_(platform) {
  platform::Platform& p = platform_;
  caret_ = std::make_shared<CaretLocator>(*p.accessibility, *p.clock);
  trust_ = std::make_shared<TrustWatcher>(*p.accessibility, *p.workspace,
                                          [this](bool now) { trustChanged(now); });
  bridge_ = std::make_shared<PageBridge>(
      *p.windows, *p.screens, *p.bundle, *p.defaults, *p.mainQueue, *p.clock, p.makeSerialQueue,
      PageBridge::Hooks{[this] { pageEnded(); }, [this] { menu_->invalidate(); }});
  bridge_->setTrusted(trust_->trusted());
  shotMarker_ = std::make_unique<ShotMarker>(*p.screens, *bridge_);
  clipboard_ = std::make_shared<ClipboardWatcher>(
      *p.pasteboard, *p.mainQueue, p.makeSerialQueue,
      ClipboardWatcher::Hooks{[this](const std::string& text) {
                                bridge_->call(PageHook::copied, {nlohmann::json(text)});
                              },
                              [this] { bridge_->call(PageHook::copiedOther); }});
  fireEngine_ = std::make_unique<FireEngine>(
      *p.keyPoster, *p.pasteboard, *p.clock, *p.mainQueue, *p.accessibility, caret_, clipboard_,
      p.makeSerialQueue("vantrel.fire"),
      FireEngine::Hooks{
          [this](std::optional<platform::Point> at, const std::string& text) {
            shotMarker_->showShot(at, text);
          },
          [this] { trust_->pollTrust(); },
          [this](const std::string& text, const std::string& how) {
            bridge_->call(PageHook::shotFailed, {nlohmann::json(text), nlohmann::json(how)});
          }});
  panel_ = std::make_shared<Panel>(*p.screens, *p.timers, *p.workspace, *bridge_,
                                   Panel::Hooks{[this](bool held) { hotkeys_->setPaused(held); },
                                                [this] { menu_->invalidate(); }});
  hotkeys_ = std::make_shared<HotkeyRouter>(
      *p.keyTapService, *p.mainQueue, *bridge_,
      HotkeyRouter::Actions{[this] { panel_->togglePanel(); },
                            [this](std::string hint, std::string label) {
                              menu_->setKeyTexts(std::move(hint), std::move(label));
                            },
                            [this] { menu_->invalidate(); },
                            [this] { fireEngine_->probeAhead(); }});
  // A package manager's copy is updated through it: the update item only opens the release page.
  updates.packaged = [&p] { return findInstallation(p).kind == InstallKind::package; };
  updater_ = std::make_shared<Updater>(
      *p.files, *p.workspace, *p.bundle, *p.timers, *p.mainQueue, p.makeSerialQueue,
      std::move(updates),
      Updater::Hooks{[this] { menu_->invalidate(); }, [this] { beforeRelaunch(); }});
  menu_ = std::make_shared<StatusMenu>(
      *p.statusBar, *p.bundle, [this] { return menuModel(); },
      StatusMenu::Actions{
          [this] { bridge_->reopenPage(); }, [this] { trust_->openTrustSettings(); },
          [this] { updater_->installUpdate(); }, [this] { panel_->togglePanel(); },
          [this] { panel_->toggleHidden(); }, [this] { housekeeping_->toggleLoginItem(); },
          [this] { housekeeping_->uninstall(); }, [this] { housekeeping_->quit(); }});
  housekeeping_ = std::make_unique<Housekeeping>(
      p, Housekeeping::Hooks{[this] { menu_->invalidate(); },
                             [this] { hotkeys_->setTapRunning(false); },
                             [this] { bridge_->stopSaving(); }, [this] { bridge_->flushSaves(); },
                             [this] {
                               if (auto* view = bridge_->webView()) view->clearStoredData();
                             }});
  debugTriggers_ =
      std::make_unique<DebugTriggers>(*p.notifications, *p.keyPoster, *p.clock, hotkeys_, bridge_);
  // The page's messages, each to the subsystem it concerns.
  fireEngine_->registerHandlers(*bridge_);
  panel_->registerHandlers();
  hotkeys_->registerHandlers();
  menu_->registerHandlers(*bridge_);
}

StatusMenu::Model App::menuModel() {
  StatusMenu::Model model;
  model.saveFailing = bridge_->saveFailing();
  model.pageAbandoned = bridge_->pageAbandoned();
  const auto& unavailable = hotkeys_->unavailable();
  model.hotkeysUnavailable = unavailable.size();
  model.hotkeysHeldElsewhere =
      std::all_of(unavailable.begin(), unavailable.end(),
                  [](const HotkeyRouter::Unavailable& u) { return u.reason == "taken"; });
  model.trusted = trust_->trusted();
  model.updateVersion = updater_->state().version;
  model.updateNote = updater_->state().note;
  model.updating = updater_->state().updating;
  model.panelOpen = panel_->panelOpen();
  model.hudHidden = panel_->hudHidden();
  model.loginItemEnabled = platform_.loginItem->status() == platform::LoginItem::Status::enabled;
  model.version = currentVersion(*platform_.bundle);
  return model;
}

App::~App() = default;

void App::trustChanged(bool now) {
  hotkeys_->setTapRunning(now);
  bridge_->setTrusted(now);
  menu_->invalidate();
}

void App::beforeRelaunch() {
  // The new build reads the settings as it starts, and must find no running instance.
  bridge_->flushSaves();
  if (platform_.singleInstance) platform_.singleInstance->release();
}

void App::pageEnded() {
  hotkeys_->releaseAll();
  menu_->setKeyTexts("", "");
  panel_->reset();
}

void App::applicationDidFinishLaunching() {
  // 1. Overlay window, web view and bridge.
  bridge_->buildWindow();

  // 2-4. Status item with its icon, or the pistol as its title, and the menu showing the initial
  // status text.
  menu_->create();

  std::weak_ptr<App> weak = weak_from_this();

  // 5-6. The key tap; without the permission it cannot start yet.
  hotkeys_->startTap();

  // 7. The debug triggers, only while debugging.
  if (settings::debugging) debugTriggers_->registerDebugTriggers();

  // 8-9. The clipboard poll and the permission poll.
  clipboard_->start(*platform_.timers);
  trust_->start(*platform_.timers);

  // 10. Ask for the permission once, with the system's prompt.
  if (!trust_->trusted() && !settings::dryRun) platform_.accessibility->promptForTrust();

  // 11. Update checks: after 20 s once, and every day from launch.
  updater_->scheduleUpdateChecks();

  // 12. Keep the overlay on the primary screen's visible frame.
  platform_.screens->onChange([weak] {
    if (auto app = weak.lock()) app->bridge_->screenParametersChanged();
  });

  // 13. A later start of the application asks this one to show itself: open the panel (never
  // close it, as the menu's toggle would).
  if (platform_.singleInstance) {
    platform_.singleInstance->onActivate([weak] {
      if (auto app = weak.lock()) app->panel_->setPanel(true);
    });
  }

  // 14. Asked by the system to end (a quit signal): the same quit as the menu's, which writes the
  // settings that are still on their way first.
  platform_.workspace->onQuitRequest([weak] {
    if (auto app = weak.lock()) app->housekeeping_->quit();
  });
}

}  // namespace vantrel
