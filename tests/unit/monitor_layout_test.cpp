#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fire/shot_marker.h"
#include "platform/monitor_layout.h"
#include "test_support.h"

namespace vantrel {
namespace {

using platform::arrangeMonitors;
using platform::Monitor;
using platform::MonitorLayout;
using platform::Point;
using platform::Rect;

const Rect kRoot{0, 0, 3200, 1200};

struct Arrangement {
  std::string name;
  std::vector<Monitor> monitors;
  std::optional<Rect> workArea;
  Rect primary;       // root coordinates
  Rect visibleFrame;  // shell coordinates
  Rect secondFrame;   // shell coordinates of the next screen, if any
};

const std::vector<Arrangement>& arrangements() {
  static const std::vector<Arrangement> list = {
      {"one monitor, none marked primary",
       {{{0, 0, 3200, 1200}, false}},
       Rect{0, 40, 3200, 1160},
       {0, 0, 3200, 1200},
       {0, 0, 3200, 1160},
       {}},
      {"laptop on the left, primary on the right, taller",
       {{{0, 400, 1280, 800}, false}, {{1280, 0, 1920, 1200}, true}},
       Rect{0, 0, 3200, 1200},
       {1280, 0, 1920, 1200},
       {0, 0, 1920, 1200},
       {-1280, 0, 1280, 800}},
      {"three monitors, the primary in the middle and lower",
       {{{0, 0, 1024, 768}, false}, {{1024, 150, 1600, 900}, true}, {{2624, 0, 576, 1200}, false}},
       Rect{0, 30, 3200, 1170},
       {1024, 150, 1600, 900},
       {0, 0, 1600, 900},
       {-1024, 282, 1024, 768}},
      {"none marked: the one at the root origin",
       {{{1280, 0, 1920, 1200}, false}, {{0, 0, 1280, 800}, false}},
       std::nullopt,
       {0, 0, 1280, 800},
       {0, 0, 1280, 800},
       {1280, -400, 1920, 1200}},
      {"none marked, none at the origin: the first",
       {{{1280, 100, 1920, 1100}, false}, {{0, 300, 1280, 900}, false}},
       Rect{5000, 0, 10, 10},  // misses the primary: its whole bounds
       {1280, 100, 1920, 1100},
       {0, 0, 1920, 1100},
       {-1280, 0, 1280, 900}},
      {"no usable monitor: the whole screen",
       {{{0, 0, 0, 0}, true}},
       std::nullopt,
       {0, 0, 3200, 1200},
       {0, 0, 3200, 1200},
       {}},
  };
  return list;
}

TEST(MonitorLayout, PutsThePrimaryFirstWithItsOriginAtZero) {
  for (const auto& a : arrangements()) {
    const MonitorLayout layout = arrangeMonitors(a.monitors, kRoot, a.workArea);
    const auto screens = layout.screens();
    ASSERT_FALSE(screens.empty()) << a.name;
    EXPECT_EQ(layout.space.primary, a.primary) << a.name;
    EXPECT_EQ(screens[0].frame, (Rect{0, 0, a.primary.w, a.primary.h})) << a.name;
    EXPECT_EQ(screens[0].visibleFrame, a.visibleFrame) << a.name;
    if (screens.size() > 1) {
      EXPECT_EQ(screens[1].frame, a.secondFrame) << a.name;
      EXPECT_EQ(screens[1].visibleFrame, a.secondFrame) << a.name;
    }
    // Every frame goes back to where the server put its monitor.
    for (std::size_t i = 0; i < screens.size(); ++i) {
      EXPECT_EQ(layout.space.toRoot(screens[i].frame), layout.monitors[i].bounds) << a.name;
    }
  }
}

class MonitorLayoutMarkerTest : public testing::AppTest {};

// A caret or pointer anywhere on the desktop, converted by the backend's rules and then by the
// shot marker, lands at the same root point when the page point is put on the overlay.
TEST_F(MonitorLayoutMarkerTest, CaretAndPointerLandWhereTheyAreOnEveryMonitor) {
  const std::vector<Point> points = {{1500, 300}, {100, 700}, {3100, 1100}, {1300, 160}};
  for (const auto& a : arrangements()) {
    const MonitorLayout layout = arrangeMonitors(a.monitors, kRoot, a.workArea);
    sim.screens.list = layout.screens();
    if (!app) {
      launch();
    } else {
      sim.screens.change(layout.screens());
    }
    const Rect overlay = layout.space.toRoot(window().rect);
    EXPECT_EQ(overlay, layout.primaryWorkArea) << a.name;
    for (const Point root : points) {
      for (const bool caret : {true, false}) {
        webView().scripts.clear();
        sim.screens.pointer = layout.space.pointToScreen(root);
        app->shotMarker().showShot(
            caret ? std::optional<Point>(layout.space.pointToAccessibility(root)) : std::nullopt,
            "t");
        ASSERT_EQ(scripts().size(), 1u);
        double x = 0;
        double y = 0;
        ASSERT_EQ(std::sscanf(scripts()[0].c_str(),
                              "window.__gunShotAt && window.__gunShotAt(%lf, %lf", &x, &y),
                  2)
            << scripts()[0];
        EXPECT_DOUBLE_EQ(overlay.x + x, root.x) << a.name << (caret ? " caret" : " pointer");
        EXPECT_DOUBLE_EQ(overlay.y + y, root.y) << a.name << (caret ? " caret" : " pointer");
      }
    }
  }
}

}  // namespace
}  // namespace vantrel
