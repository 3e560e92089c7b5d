#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fire/caret_locator.h"
#include "fire/shot_marker.h"
#include "host/page_bridge.h"
#include "test_support.h"

namespace vantrel {
namespace {

using platform::Point;
using platform::Rect;
using testing::AppTest;
using ::testing::ElementsAre;

class CaretTest : public ::testing::Test {
 protected:
  CaretTest() {
    element->clock = &sim.clock;
    sim.accessibility.focused = element;
  }

  std::optional<Point> probe() { return locator.caretPoint(); }

  sim::SimPlatform sim;
  CaretLocator locator{sim.accessibility, sim.clock};
  std::shared_ptr<sim::SimAXElement> element = std::make_shared<sim::SimAXElement>();
};

TEST_F(CaretTest, FindsTheCaretByTheFirstRuleThatApplies) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using Range = std::pair<int64_t, int64_t>;
  struct Case {
    std::string name;
    std::optional<Range> selection;
    std::map<Range, Rect> bounds;
    std::map<Range, std::string> strings;
    std::optional<Point> origin;
    std::optional<Point> expected;
  };
  const std::vector<Case> cases = {
      {"selection: left edge, middle",
       Range{2, 5},
       {{{2, 5}, {20, 100, 50, 18}}},
       {},
       {},
       Point{20, 109}},
      {"selection without bounds", Range{2, 5}, {{{2, 1}, {20, 100, 5, 18}}}, {}, {}, {}},
      {"character after the caret",
       Range{3, 0},
       {{{3, 1}, {30, 100, 7, 18}}, {{2, 1}, {23, 100, 7, 18}}},
       {},
       {},
       Point{30, 109}},
      {"end of text: right edge of the last character",
       Range{11, 0},
       {{{10, 1}, {100, 130, 8, 18}}},
       {{{10, 1}, "d"}},
       {},
       Point{108, 139}},
      {"after a line break: the empty range, one line down",
       Range{6, 0},
       {{{5, 1}, {60, 100, 4, 18}}, {{6, 0}, {10, 118, 0, 18}}},
       {{{5, 1}, "\n"}},
       {},
       Point{10, 127}},
      {"after a line break without an empty range",
       Range{6, 0},
       {{{5, 1}, {60, 100, 4, 18}}},
       {{{5, 1}, "\n"}},
       {},
       Point{60, 127}},
      {"previous character without its text",
       Range{6, 0},
       {{{5, 1}, {60, 100, 4, 18}}},
       {},
       {},
       Point{64, 109}},
      {"zero-height rectangle falls through",
       Range{3, 0},
       {{{3, 1}, {30, 100, 7, 0}}, {{2, 1}, {23, 100, 7, 18}}},
       {{{2, 1}, "l"}},
       {},
       Point{30, 109}},
      {"one-point rectangle falls through",
       Range{3, 0},
       {{{3, 1}, {30, 100, 7, 1}}, {{2, 1}, {23, 100, 7, 18}}},
       {},
       {},
       Point{30, 109}},
      {"non-finite origin falls through",
       Range{3, 0},
       {{{3, 1}, {nan, 100, 7, 18}}, {{2, 1}, {23, 100, 7, 18}}},
       {},
       {},
       Point{30, 109}},
      {"empty field, top edge below the middle",
       Range{0, 0},
       {{{0, 0}, {10, 80, 2, 20}}},
       {},
       Point{5, 95},
       Point{10, 110}},
      {"empty field, top edge above the middle",
       Range{0, 0},
       {{{0, 0}, {10, 80, 2, 20}}},
       {},
       Point{5, 85},
       Point{10, 90}},
      {"empty field without position",
       Range{0, 0},
       {{{0, 0}, {10, 80, 2, 20}}},
       {},
       {},
       Point{10, 90}},
      {"nothing at all", Range{0, 0}, {}, {}, {}, {}},
      {"no selected range", {}, {{{0, 0}, {10, 80, 2, 20}}}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    element->range = c.selection;
    element->bounds = c.bounds;
    element->strings = c.strings;
    element->origin = c.origin;
    EXPECT_EQ(probe(), c.expected) << c.name;
    EXPECT_FLOAT_EQ(sim.accessibility.timeout, 0.12f) << c.name;
  }
}

TEST_F(CaretTest, NoProbeWithoutPermissionOrFocus) {
  element->range = {{0, 0}};
  element->bounds[{0, 0}] = {10, 80, 2, 20};
  sim.accessibility.trusted = false;
  EXPECT_EQ(probe(), std::nullopt);
  EXPECT_EQ(sim.accessibility.focusRequests, 0);
  sim.accessibility.trusted = true;
  sim.accessibility.focused = nullptr;
  EXPECT_EQ(probe(), std::nullopt);
}

TEST_F(CaretTest, PrepareReadiesThePlatformOnlyWhenAProbeWouldRun) {
  locator.prepare();
  sim.accessibility.trusted = false;
  locator.prepare();
  sim.accessibility.trusted = true;
  element->range = {{2, 5}};
  element->bounds[{2, 5}] = {20, 100, 50, 18};
  element->cost = 0.05;
  probe();  // slow: quiet for 2 s
  locator.prepare();
  EXPECT_EQ(sim.accessibility.preparedAt.size(), 1u);
  EXPECT_EQ(sim.accessibility.focusRequests, 1);  // readying asks nothing of the application
}

TEST_F(CaretTest, SlowProbeQuietsTheLocatorForTwoSeconds) {
  element->range = {{2, 5}};
  element->bounds[{2, 5}] = {20, 100, 50, 18};

  element->cost = 0.01;
  EXPECT_EQ(probe(), (Point{20, 109}));
  EXPECT_EQ(probe(), (Point{20, 109}));  // a fast probe leaves the locator on

  element->cost = 0.05;
  EXPECT_EQ(probe(), (Point{20, 109}));  // the slow probe still answers
  const int requests = element->requests;
  const int focusRequests = sim.accessibility.focusRequests;
  sim.clock.mono += 1.9;
  EXPECT_EQ(probe(), std::nullopt);
  EXPECT_EQ(element->requests, requests);
  EXPECT_EQ(sim.accessibility.focusRequests, focusRequests);

  element->cost = 0;
  sim.clock.mono += 0.2;
  EXPECT_EQ(probe(), (Point{20, 109}));
}

TEST_F(CaretTest, ASlowProbeAheadThatFindsNothingLeavesTheLocatorOn) {
  element->range = {{3, 0}};
  element->cost = 0.05;
  EXPECT_EQ(locator.caretPoint(true), std::nullopt);  // slow, and no bounds at all
  element->bounds[{3, 1}] = {30, 100, 7, 18};
  element->cost = 0;
  EXPECT_EQ(probe(), (Point{30, 109}));  // the shot's own probe still runs

  // Slow and answering: quiet as any probe.
  element->cost = 0.05;
  EXPECT_EQ(locator.caretPoint(true), (Point{30, 109}));
  element->cost = 0;
  EXPECT_EQ(probe(), std::nullopt);
}

TEST_F(CaretTest, QuietPeriodBelongsToOneLocator) {
  element->range = {{2, 5}};
  element->bounds[{2, 5}] = {20, 100, 50, 18};
  element->cost = 0.05;
  EXPECT_EQ(probe(), (Point{20, 109}));
  EXPECT_EQ(probe(), std::nullopt);

  element->cost = 0;
  CaretLocator other{sim.accessibility, sim.clock};
  EXPECT_EQ(other.caretPoint(), (Point{20, 109}));
}

class ShotMarkerTest : public AppTest {
 protected:
  void SetUp() override {
    launch();
    lines().clear();
    webView().scripts.clear();
  }
};

TEST_F(ShotMarkerTest, ConvertsIntoPageCoordinates) {
  struct Case {
    std::string name;
    Rect frame;
    std::optional<Point> at;
    Point pointer;
    std::string log;
    std::string script;
  };
  const std::vector<Case> cases = {
      {"overlay covering the primary screen",
       {0, 0, 1440, 900},
       Point{300.5, 200.25},
       {},
       "과녁 글자 커서 300,200",
       "window.__gunShotAt && window.__gunShotAt(300.5, 200.25, \"t\")"},
      {"overlay on the visible frame",
       {0, 70, 1440, 805},
       Point{300.5, 200.25},
       {},
       "과녁 글자 커서 300,175",
       "window.__gunShotAt && window.__gunShotAt(300.5, 175.25, \"t\")"},
      {"left of the overlay: truncated toward zero",
       {0, 70, 1440, 805},
       Point{-10.75, 20.5},
       {},
       "과녁 글자 커서 -10,-4",
       "window.__gunShotAt && window.__gunShotAt(-10.75, -4.5, \"t\")"},
      {"no caret: the pointer",
       {0, 70, 1440, 805},
       {},
       {100.5, 200.25},
       "과녁 마우스 100,674",
       "window.__gunShotAt && window.__gunShotAt(100.5, 674.75, \"t\")"},
      {"pointer on a shifted overlay",
       {200, 0, 1000, 800},
       {},
       {150, 100},
       "과녁 마우스 -50,700",
       "window.__gunShotAt && window.__gunShotAt(-50.0, 700.0, \"t\")"},
  };
  for (const auto& c : cases) {
    lines().clear();
    webView().scripts.clear();
    window().rect = c.frame;
    sim.screens.pointer = c.pointer;
    app->shotMarker().showShot(c.at, "t");
    ASSERT_EQ(lines().size(), 1u) << c.name;
    EXPECT_THAT(lines()[0], ::testing::EndsWith("] " + c.log + "\n")) << c.name;
    EXPECT_THAT(scripts(), ElementsAre(c.script)) << c.name;
  }
}

}  // namespace
}  // namespace vantrel
