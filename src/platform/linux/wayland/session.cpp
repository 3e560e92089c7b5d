#include "platform/linux/wayland/session.h"

#include <algorithm>
#include <map>

namespace vantrel::platform::linux_wayland {

BackendChoice chooseBackend(const SessionOffer& offer) {
  if (offer.requested == "x11") return {Backend::x11, "VANTREL_BACKEND=x11"};
  if (offer.requested == "wayland") return {Backend::wayland, "VANTREL_BACKEND=wayland"};
  const std::string ignored =
      offer.requested.empty() ? "" : " (VANTREL_BACKEND=" + offer.requested + " is not known)";
  if (offer.waylandDisplay.empty()) return {Backend::x11, "WAYLAND_DISPLAY is not set" + ignored};
  if (!offer.compositorReached) {
    return {Backend::x11, "the Wayland compositor cannot be reached" + ignored};
  }
  const bool needed = offer.globals.count(kLayerShell) && offer.globals.count(kDataControl);
  if (needed)
    return {Backend::wayland, "the compositor offers the overlay and clipboard" + ignored};
  if (offer.x11Display.empty()) {
    return {Backend::wayland, "no X display to fall back on" + ignored};
  }
  return {Backend::x11, "the compositor lacks the overlay or clipboard protocols" + ignored};
}

std::vector<Capability> assessCapabilities(const SessionOffer& offer) {
  auto has = [&](const char* name) { return offer.globals.count(name) > 0; };
  auto lacking = [](const char* name) { return std::string("no ") + name; };
  // The portal slot: where a running portal offers `interface`, a missing capability's reason
  // names it. A provider built on that portal would be chosen here instead.
  auto orPortal = [&](std::string reason, const char* interface) {
    if (offer.portals.count(interface))
      reason += "; " + std::string(interface) + " offered, not used yet";
    return reason;
  };
  const bool seat = has(kSeat);
  const bool plasma = has(kPlasmaShell);
  std::vector<Capability> result;
  result.push_back(has(kLayerShell) ? Capability{"overlay", "layer shell", ""}
                                    : Capability{"overlay", "", lacking(kLayerShell)});
  if (offer.swayIpc) {
    result.push_back({"hotkeys", "sway IPC bindings", ""});
  } else if (offer.kdeShortcuts) {
    result.push_back({"hotkeys", "KDE global shortcuts", ""});
  } else {
    result.push_back(
        {"hotkeys", "", orPortal("no sway IPC or KDE global shortcuts", kPortalGlobalShortcuts)});
  }
  // Keys: a virtual keyboard types anything; KDE's fake input only the user's layout (the rest
  // of a typed shot is pasted), and only to a program its desktop entry grants it to.
  std::string keys;
  std::string noKeys;
  if (has(kVirtualKeyboard) && seat) {
    keys = "virtual keyboard";
  } else if (has(kFakeInput) && seat) {
    keys = "KDE fake input";
  } else if (plasma) {
    noKeys =
        "org_kde_kwin_fake_input not granted (the desktop entry lacks "
        "X-KDE-Wayland-Interfaces)";
  } else {
    noKeys = lacking(kVirtualKeyboard);
  }
  if (keys.empty()) noKeys = orPortal(noKeys, kPortalRemoteDesktop);
  const bool clipboard = has(kDataControl) && seat;
  if (keys == "KDE fake input") {
    result.push_back(clipboard ? Capability{"typing",
                                            "KDE fake input, the layout's characters; "
                                            "other texts pasted",
                                            ""}
                               : Capability{"typing",
                                            "KDE fake input, the layout's characters "
                                            "only",
                                            ""});
  } else {
    result.push_back(keys.empty() ? Capability{"typing", "", noKeys}
                                  : Capability{"typing", keys, ""});
  }
  if (keys.empty()) {
    result.push_back({"paste", "", noKeys});
  } else if (!clipboard) {
    result.push_back({"paste", "", lacking(kDataControl)});
  } else {
    result.push_back({"paste", "data control and " + keys, ""});
  }
  result.push_back(clipboard ? Capability{"clipboard", "data control", ""}
                             : Capability{"clipboard", "", lacking(kDataControl)});
  if (offer.swayIpc) {
    result.push_back({"caret", "AT-SPI and sway IPC", ""});
  } else if (plasma && offer.kdeShortcuts) {
    result.push_back({"caret", "AT-SPI and a KWin script", ""});
  } else {
    result.push_back({"caret", "", "no window position (no sway IPC or KWin)"});
  }
  return result;
}

std::string capabilityReport(const std::vector<Capability>& capabilities) {
  std::string missing;
  std::string present;
  for (const auto& capability : capabilities) {
    std::string& list = capability.present() ? present : missing;
    if (!list.empty()) list += ", ";
    list += capability.name + " (" +
            (capability.present() ? capability.provider : capability.missing) + ")";
  }
  std::string line = "vantrel: Wayland session; ";
  line += missing.empty() ? "everything works" : "missing: " + missing;
  if (!present.empty()) line += "; working: " + present;
  return line + "\n";
}

std::string capabilityMenuLine(const std::vector<Capability>& capabilities) {
  static const std::map<std::string, std::string> names = {
      {"overlay", "화면"},   {"hotkeys", "단축키"},     {"typing", "타자"},
      {"paste", "붙여넣기"}, {"clipboard", "클립보드"}, {"caret", "커서 위치"},
  };
  std::string line;
  for (const auto& capability : capabilities) {
    if (capability.present()) continue;
    line += line.empty() ? "⚠️ Wayland에서 안 됨: " : ", ";
    const auto name = names.find(capability.name);
    line +=
        (name != names.end() ? name->second : capability.name) + " (" + capability.missing + ")";
  }
  return line;
}

Menu withNotice(Menu menu, const std::string& line) {
  if (line.empty()) return menu;
  MenuItem notice;
  notice.title = line;
  notice.enabled = false;
  auto separator = std::find_if(menu.items.begin(), menu.items.end(),
                                [](const MenuItem& item) { return item.separator; });
  if (separator == menu.items.end()) {
    menu.items.push_back(MenuItem::makeSeparator());
    menu.items.push_back(std::move(notice));
    return menu;
  }
  const auto at = separator - menu.items.begin() + 1;
  menu.items.insert(menu.items.begin() + at, MenuItem::makeSeparator());
  menu.items.insert(menu.items.begin() + at, std::move(notice));
  return menu;
}

}  // namespace vantrel::platform::linux_wayland
