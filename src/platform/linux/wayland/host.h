// The Wayland desktop: GTK on Wayland owns the main loop; each capability has the provider the
// session offers (session.h), and what has none is said once on standard error and in the menu.
#pragma once

#include <memory>
#include <string>

#include "platform/host.h"
#include "platform/linux/wayland/session.h"

namespace vantrel::platform::linux_wayland {

// Opens GTK on the session's Wayland display; none with `error` set when it cannot.
std::unique_ptr<Host> makeWaylandHost(const SessionOffer& offer, std::string& error);

}  // namespace vantrel::platform::linux_wayland
