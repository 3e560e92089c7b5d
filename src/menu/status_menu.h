// The status menu: the shell's item in the status bar and its menu, rebuilt whole from the current
// state whenever a shown value changes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace vantrel {

class PageBridge;

class StatusMenu : public std::enable_shared_from_this<StatusMenu> {
 public:
  // What the menu shows besides its own texts, pulled from the other subsystems at each rebuild.
  struct Model {
    bool saveFailing = false;
    bool pageAbandoned = false;
    // Bindings whose chord the key tap could not take, and whether every one of them is held by
    // another program.
    size_t hotkeysUnavailable = 0;
    bool hotkeysHeldElsewhere = false;
    bool trusted = true;
    // The offered release, the text shown in place of its usual title, and whether it is being
    // installed.
    std::optional<std::string> updateVersion;
    std::optional<std::string> updateNote;
    bool updating = false;
    bool panelOpen = false;
    bool hudHidden = false;
    bool loginItemEnabled = false;
    std::string version;
  };
  // The menu's commands, on the main thread.
  struct Actions {
    std::function<void()> reopenPage;
    std::function<void()> openTrustSettings;
    std::function<void()> installUpdate;
    std::function<void()> togglePanel;
    std::function<void()> toggleHidden;
    std::function<void()> toggleLoginItem;
    std::function<void()> uninstall;
    std::function<void()> quit;
  };

  StatusMenu(platform::StatusBar& statusBar, platform::Bundle& bundle, std::function<Model()> model,
             Actions actions);
  StatusMenu(const StatusMenu&) = delete;
  StatusMenu& operator=(const StatusMenu&) = delete;

  // Once at launch: the status item with its icon (or the pistol as its title), and its menu.
  void create();
  // A shown value changed: the menu is rebuilt.
  void invalidate() { refreshMenu(); }
  void refreshMenu();

  // Takes the page's "status" message.
  void registerHandlers(PageBridge& bridge);
  // The page's status line; anything but text is ignored.
  void setStatusText(const nlohmann::json& text);
  // The page's hint about its hotkeys and the label of the panel's hotkey.
  void setKeyTexts(std::string keyHint, std::string panelKeyLabel);

  const std::string& statusText() const { return statusText_; }
  const std::string& keyHint() const { return keyHint_; }
  const std::string& panelKeyLabel() const { return panelKeyLabel_; }

 private:
  platform::StatusBar& statusBar_;
  platform::Bundle& bundle_;
  std::function<Model()> model_;
  Actions actions_;
  platform::StatusItem* statusItem_ = nullptr;
  std::string statusText_ = "권총 · 현장 탄창 0/0";
  std::string keyHint_;
  std::string panelKeyLabel_;
};

}  // namespace vantrel
