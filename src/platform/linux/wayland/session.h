// Which Linux backend runs this session, and what a Wayland session offers the shell.
//
// The choice is made once at start, before the toolkit opens a display:
//
//   VANTREL_BACKEND=x11 or =wayland   that backend, whatever the session
//   WAYLAND_DISPLAY set, reachable    Wayland when the compositor offers the overlay's and the
//                                     clipboard's protocols, or when there is no X display to
//                                     fall back on; else X11 (through Xwayland)
//   otherwise                         X11
//
// Under Wayland each capability has a provider picked from the globals the compositor
// advertises and the compositor's own control channel; a capability without one is missing,
// and the shell says which and why, once on standard error and in the status menu.
//
// Providers are tried in a fixed order, the compositor's own channels first:
//
//   hotkeys        sway IPC bindings, KDE global shortcuts, [GlobalShortcuts portal]
//   typing, paste  virtual keyboard, KDE fake input, [RemoteDesktop portal]
//
// The bracketed portals are the place kept for desktops whose compositor offers neither (KDE
// Plasma 6, GNOME 48 and later): their providers are not built yet, since no desktop at hand
// can run them. Where a session's portal offers such an interface, the capability is still
// missing, and its reason names the portal, so that the report shows what a portal provider
// would serve. A provider for one plugs in at `assessCapabilities` (its name in place of the
// reason) and at the Wayland host, which builds the key tap and the key poster by provider name.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vantrel::platform::linux_wayland {

// What the environment and the compositor offer, learnt before anything else opens.
struct SessionOffer {
  std::string requested;       // VANTREL_BACKEND
  std::string waylandDisplay;  // WAYLAND_DISPLAY
  std::string x11Display;      // DISPLAY
  bool compositorReached = false;
  std::set<std::string> globals;  // the compositor's interface names
  bool swayIpc = false;           // the compositor's IPC socket answers
  bool kdeShortcuts = false;      // KDE's global shortcut service is on the session bus
  std::set<std::string> portals;  // the desktop portal's interfaces that a running portal offers
};

enum class Backend { x11, wayland };

struct BackendChoice {
  Backend backend = Backend::x11;
  // Why, in a few words, for the debug log.
  std::string reason;
};

BackendChoice chooseBackend(const SessionOffer& offer);

// Reads the environment and asks the compositor (if any) for its globals.
SessionOffer readSessionOffer();

// Interface names the Wayland backend uses.
inline constexpr const char* kLayerShell = "zwlr_layer_shell_v1";
inline constexpr const char* kVirtualKeyboard = "zwp_virtual_keyboard_manager_v1";
inline constexpr const char* kDataControl = "zwlr_data_control_manager_v1";
inline constexpr const char* kSeat = "wl_seat";
inline constexpr const char* kFakeInput = "org_kde_kwin_fake_input";
// Only KDE Plasma's compositor advertises this.
inline constexpr const char* kPlasmaShell = "org_kde_plasma_shell";
// Desktop portal interfaces that would serve hotkeys and keys (see above).
inline constexpr const char* kPortalGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr const char* kPortalRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";

struct Capability {
  std::string name;      // "overlay", "hotkeys", "typing", "paste", "clipboard", "caret"
  std::string provider;  // what serves it; empty when missing
  std::string missing;   // why it is missing (what the session lacks); empty when present
  bool present() const { return missing.empty(); }
};

// The capabilities in a fixed order, each with its provider or the reason it is missing.
std::vector<Capability> assessCapabilities(const SessionOffer& offer);

// The one standard-error line about the session, ending in a line break.
std::string capabilityReport(const std::vector<Capability>& capabilities);

// The status menu's line naming what is missing; empty when nothing is.
std::string capabilityMenuLine(const std::vector<Capability>& capabilities);

// `menu` with `line` (disabled) and a separator after its first separator, or at its end; the
// menu unchanged when `line` is empty.
Menu withNotice(Menu menu, const std::string& line);

}  // namespace vantrel::platform::linux_wayland
