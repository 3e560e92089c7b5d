// Where the debug-trigger notifications travel: a signal on the session bus, broadcast to every
// process that listens, carrying the notification's name as its one string argument.
#pragma once

namespace vantrel::platform::linux_x11::notify {

inline constexpr const char* kObjectPath = "/dev/orrinlake/vantrel";
inline constexpr const char* kInterface = "dev.orrinlake.vantrel.Notifications";
inline constexpr const char* kSignal = "Posted";

}  // namespace vantrel::platform::linux_x11::notify
