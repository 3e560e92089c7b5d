// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include "platform/linux/x11/x11_xtest.h"

#include <X11/Xlib.h>

namespace vantrel::platform::linux_x11 {
namespace {

// Answers to pings reach every client listening on the root window, the window manager's (whose
// tokens are server timestamps, of any size) as well as ours.
TEST(Pongs, OnlyAnswersToTheConnectionsOwnPingsCount) {
  XTestConnection x;
  x.wmProtocols = 11;
  x.netWmPing = 12;
  const auto pong = [&](uint32_t token) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.message_type = x.wmProtocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(x.netWmPing);
    event.xclient.data.l[1] = static_cast<long>(token);
    x.noteEvent(event);
    return x.lastPong;
  };
  constexpr uint32_t first = XTestConnection::kFirstPing;
  x.nextPing = first + 2;  // two pings sent

  EXPECT_EQ(pong(0xF0000000u), 0u);  // a window manager's, after 46 days of server time
  EXPECT_EQ(pong(1234u), 0u);
  EXPECT_EQ(pong(first + 1), first + 1);
  EXPECT_EQ(pong(first + 3), first + 1);  // not sent yet
  EXPECT_EQ(pong(first + 2), first + 2);
  EXPECT_EQ(pong(first + 1), first + 2);  // a late answer to an earlier ping
}

}  // namespace
}  // namespace vantrel::platform::linux_x11
