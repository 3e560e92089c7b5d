#include "app/app.h"

#include <algorithm>

#include "common/debug_log.h"
#include "common/settings.h"
#include "fire/caret_locator.h"
#include "fire/fire_engine.h"
#include "fire/shot_marker.h"
#include "host/bridge.h"
#include "host/page_bridge.h"
#include "host/panel.h"
#include "hotkeys/hotkey_router.h"
#include "hotkeys/key_tap.h"
#include "menu/debug_triggers.h"
#include "menu/housekeeping.h"
#include "menu/status_menu.h"
#include "update/version.h"
#include "watchers/clipboard_watcher.h"
#include "watchers/trust_watcher.h"

namespace vantrel {

App::App(platform::Platform& platform, Updater::Config updates) : platform_(platform) {
  platform::Platform& p = platform_;
  caret_ = std::make_shared<CaretLocator>(*p.accessibility, *p.clock);
  trust_ = std::make_unique<TrustWatcher>(*p.accessibility, *p.workspace,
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
      FireEngine::Hooks{[this](std::optional<platform::Point> at, const std::string& text) {
                          shotMarker_->showShot(at, text);
                        },
                        [this] { trust_->pollTrust(); }});
  panel_ = std::make_shared<Panel>(*p.screens, *p.timers, *p.workspace, *bridge_,
                                   Panel::Hooks{[this](bool held) {
                                                  if (KeyTap* tap = hotkeys_->keyTap())
                                                    tap->setPaused(held);
                                                },
                                                [this] { menu_->invalidate(); }});
  hotkeys_ = std::make_shared<HotkeyRouter>(
      *p.keyTapService, *p.mainQueue,
      HotkeyRouter::Actions{
          [this] { bridge_->call(PageHook::trigger); },
          [this] { bridge_->call(PageHook::nextGun); },
          [this] { bridge_->call(PageHook::nextMagazine); }, [this] { panel_->togglePanel(); },
          [this](uint32_t slot) { bridge_->call(PageHook::snipe, {nlohmann::json(slot)}); }});
  updater_ = std::make_shared<Updater>(*p.files, *p.workspace, *p.bundle, *p.timers, *p.mainQueue,
                                       p.makeSerialQueue, std::move(updates),
                                       Updater::Hooks{[this] { menu_->invalidate(); },
                                                      [this] {
                                                        // The new build reads the settings as it
                                                        // starts: they are written first.
                                                        bridge_->flushSaves();
                                                        if (platform_.singleInstance) {
                                                          platform_.singleInstance->release();
                                                        }
                                                      }});
  menu_ = std::make_shared<StatusMenu>(
      *p.statusBar, *p.bundle, [this] { return menuModel(); },
      StatusMenu::Actions{
          [this] { bridge_->reopenPage(); }, [this] { trust_->openTrustSettings(); },
          [this] { updater_->installUpdate(); }, [this] { panel_->togglePanel(); },
          [this] { panel_->toggleHidden(); }, [this] { housekeeping_->toggleLoginItem(); },
          [this] { housekeeping_->uninstall(); }, [this] { housekeeping_->quit(); }});
  housekeeping_ = std::make_unique<Housekeeping>(
      p, Housekeeping::Hooks{[this] { menu_->invalidate(); },
                             [this] {
                               if (KeyTap* tap = hotkeys_->keyTap()) tap->stop();
                             },
                             [this] { bridge_->stopSaving(); }, [this] { bridge_->flushSaves(); }});
  debugTriggers_ =
      std::make_unique<DebugTriggers>(*p.notifications, *p.keyPoster, *p.clock, hotkeys_, bridge_);
  registerHandlers();
}

StatusMenu::Model App::menuModel() {
  StatusMenu::Model model;
  model.saveFailing = bridge_->saveFailing();
  model.pageAbandoned = bridge_->pageAbandoned();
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
  if (KeyTap* tap = hotkeys_->keyTap()) {
    if (now) {
      tap->start();
    } else {
      tap->stop();
    }
  }
  bridge_->setTrusted(now);
  menu_->invalidate();
}

void App::pageEnded() {
  hotkeys_->releaseAll();
  menu_->setKeyTexts("", "");
  panel_->reset();
}

void App::registerHandlers() {
  using message::field;
  using message::stringField;
  using nlohmann::json;
  PageBridge& bridge = *bridge_;
  bridge.handle("fire", [this](const json& body) {
    const std::string* text = stringField(body, "text");
    if (!text || text->empty()) return;
    std::optional<std::string> after;
    if (const std::string* value = stringField(body, "after")) after = *value;
    const std::string* how = stringField(body, "how");
    const bool typed = how && *how == "type";
    const json* lead = field(body, "lead");
    fireEngine_->fire(*text, after, typed, lead && lead->is_number() ? lead->get<double>() : 0.0);
  });
  bridge.handle("pass", [this](const json&) { fireEngine_->passPaste(); });
  bridge.handle("hotkeys", [this](const json& body) {
    const json* list = field(body, "list");
    if (list && list->is_array() &&
        std::all_of(list->begin(), list->end(), [](const json& e) { return e.is_object(); })) {
      hotkeys_->setHotkeys(*list);
    }
    const std::string* hint = stringField(body, "hint");
    const std::string* label = stringField(body, "panelLabel");
    menu_->setKeyTexts(hint ? *hint : "", label ? *label : "");
  });
  bridge.handle("status", [this](const json& body) {
    if (const json* text = field(body, "text")) menu_->setStatusText(*text);
  });
  bridge.handle("panelRect", [this](const json& body) {
    std::optional<platform::Rect> panelRect;
    const json* rect = field(body, "rect");
    if (rect && rect->is_object()) {
      const json* x = field(*rect, "x");
      const json* y = field(*rect, "y");
      const json* w = field(*rect, "w");
      const json* h = field(*rect, "h");
      if (x && y && w && h && x->is_number() && y->is_number() && w->is_number() &&
          h->is_number()) {
        panelRect =
            platform::Rect{x->get<double>(), y->get<double>(), w->get<double>(), h->get<double>()};
      }
    }
    panel_->setPanelRect(panelRect);
  });
  bridge.handle("closePanel", [this](const json&) { panel_->setPanel(false); });
  bridge.handle("grabKeyboard", [this](const json&) { panel_->grabKeyboard(); });
  bridge.handle("releaseKeyboard", [this](const json&) { panel_->releaseKeyboard(); });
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
