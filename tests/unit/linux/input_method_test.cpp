#include "platform/linux/x11/input_method.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::platform::linux_x11 {
namespace {

TEST(InputMethod, IbusAddressFileFollowsTheDisplay) {
  struct Case {
    const char* wayland;
    const char* display;
    const char* file;
  };
  const Case cases[] = {
      {"", ":0", "/c/ibus/bus/m1-unix-0"},
      {"", ":12.0", "/c/ibus/bus/m1-unix-12"},
      {"", "remote:3.1", "/c/ibus/bus/m1-remote-3"},
      {"wayland-0", ":1", "/c/ibus/bus/m1-unix-wayland-0"},
      {"", "", "/c/ibus/bus/m1-unix-0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ibusAddressFile("/c", "m1", c.wayland, c.display), c.file) << c.display;
  }
}

TEST(InputMethod, IbusAddressFileIsRead) {
  const auto parsed = parseIbusAddressFile(
      "# This file is created by ibus-daemon, please do not modify it.\n"
      "# IBUS_ADDRESS=unix:path=/old\n"
      "IBUS_ADDRESS=unix:path=/home/u/.cache/ibus/dbus-Ab3,guid=0f1e\n"
      "IBUS_DAEMON_PID=4242\n");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->address, "unix:path=/home/u/.cache/ibus/dbus-Ab3,guid=0f1e");
  EXPECT_EQ(parsed->pid, 4242);

  EXPECT_FALSE(parseIbusAddressFile(""));
  EXPECT_FALSE(parseIbusAddressFile("IBUS_DAEMON_PID=4242\n"));
  const auto noPid = parseIbusAddressFile("IBUS_ADDRESS=unix:abstract=/tmp/x");
  ASSERT_TRUE(noPid);
  EXPECT_EQ(noPid->pid, 0);
}

TEST(InputMethod, IbusEnginesByHowTheyTreatKeys) {
  EXPECT_EQ(ibusEngineKind("xkb:us::eng"), IbusEngineKind::passesKeys);
  EXPECT_EQ(ibusEngineKind("xkb:de::ger"), IbusEngineKind::passesKeys);
  EXPECT_EQ(ibusEngineKind("hangul"), IbusEngineKind::readsKeycodes);
  for (const char* engine : {"anthy", "libpinyin", "m17n:ko:romaja", "hangulx", "xkb"}) {
    EXPECT_EQ(ibusEngineKind(engine), IbusEngineKind::composes) << engine;
  }
}

TEST(InputMethod, ToolkitIsSeenInTheMemoryMap) {
  const std::string head = "7f01-7f02 r--p 00000000 08:01 12 /usr/lib/x86_64-linux-gnu/";
  EXPECT_EQ(toolkitOf(head + "libgtk-4.so.1.800.3\n" + head + "libX11.so.6\n"), Toolkit::gtk4);
  EXPECT_EQ(toolkitOf(head + "libgtk-3.so.0.2406.32\n"), Toolkit::gtk3);
  EXPECT_EQ(toolkitOf(head + "libQt5Gui.so.5.15.8\n"), Toolkit::qt);
  EXPECT_EQ(toolkitOf(head + "libQt6Gui.so.6.4.2\n"), Toolkit::qt);
  EXPECT_EQ(
      toolkitOf(head + "libgtk-3.so.0\n7f03-7f04 r--p 0 08:01 9 /usr/lib/chromium/icudtl.dat\n"),
      Toolkit::chromium);
  EXPECT_EQ(toolkitOf(head + "libX11.so.6.4.0\n" + head + "libXt.so.6\n"), Toolkit::x11);
  EXPECT_EQ(toolkitOf(""), Toolkit::x11);
}

TEST(InputMethod, XimServerIsSeenInTheEnvironment) {
  using namespace std::string_literals;
  struct Case {
    std::string environ;
    bool xim;
  };
  const Case cases[] = {
      {"HOME=/h\0XMODIFIERS=@im=ibus\0LANG=ko_KR.UTF-8\0"s, true},
      {"XMODIFIERS=@im=fcitx"s, true},
      {"XMODIFIERS=@im=none\0"s, false},
      {"XMODIFIERS=\0"s, false},
      {"XMODIFIERS_OLD=@im=ibus\0HOME=/h\0"s, false},
      {"HOME=/h\0"s, false},
      {""s, false},
  };
  for (const auto& c : cases) EXPECT_EQ(usesXim(c.environ), c.xim) << c.environ;
}

}  // namespace
}  // namespace vantrel::platform::linux_x11
