#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fire/shot_marker.h"
#include "host/bridge.h"
#include "host/page_bridge.h"
#include "host/panel.h"
#include "hotkeys/hotkey_router.h"
#include "hotkeys/key_tap.h"
#include "menu/status_menu.h"
#include "test_support.h"

namespace vantrel {
namespace {

using nlohmann::json;
using testing::AppTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(JsLiteral, EncodesValuesAsJsonAndRoundTrips) {
  const json text =
      "quote \" backslash \\ newline \n line sep \u2028 para \u2029 한국어 "
      "😀👨‍👩‍👧";
  const std::vector<std::pair<json, std::string>> cases = {
      {true, "true"},
      {false, "false"},
      {json(nullptr), "null"},
      {42, "42"},
      {-7, "-7"},
      {1.5, "1.5"},
      {"a", "\"a\""},
      {json::array({1, "x"}), "[1,\"x\"]"},
      // Separators side by side and an ellipsis, which shares their first two bytes.
      {"\u2028\u2029\u2026\u2028x", "\"\\u2028\\u2029\u2026\\u2028x\""},
  };
  for (const auto& [value, literal] : cases) EXPECT_EQ(jsLiteral(value), literal);

  const std::string encoded = jsLiteral(text);
  EXPECT_EQ(json::parse(encoded), text);
  // Line and paragraph separators never appear raw in script source.
  EXPECT_EQ(encoded.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_THAT(encoded, HasSubstr("\\u2028"));
  const json nested = {{"k", json::array({text, {{"z", 1}}})}};
  EXPECT_EQ(json::parse(jsLiteral(nested)), nested);
}

TEST(JsLiteral, ValuesWithoutJsonFormGiveNull) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(jsLiteral(std::nan("")), "null");
  EXPECT_EQ(jsLiteral(json::array({1, inf})), "null");
  EXPECT_EQ(jsLiteral(json{{"a", -inf}}), "null");
  EXPECT_EQ(jsLiteral(std::string("bad \xFF utf-8")), "null");
  // Nesting too deep to encode without running the stack out.
  json deep = json::array();
  for (int i = 0; i < 100000; ++i) {
    json outer = json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_EQ(jsLiteral(deep), "null");
}

TEST_F(AppTest, CallBuildsAGuardedHookCallWithEachArgumentEncoded) {
  launch();
  app->bridge().call(PageHook::trigger);
  app->bridge().call(PageHook::shotAt, {12.5, -3, "a\"b\\c\n한"});
  app->bridge().call(PageHook::snipe, {std::nan("")});
  EXPECT_THAT(
      scripts(),
      ElementsAre("window.__gunTrigger && window.__gunTrigger()",
                  "window.__gunShotAt && window.__gunShotAt(12.5, -3, \"a\\\"b\\\\c\\n한\")",
                  "window.__gunSnipe && window.__gunSnipe(null)"));
}

TEST_F(AppTest, BridgeScriptHasItsFixedShape) {
  make();
  const std::string script = app->bridge().bridgeScript(false, "{\"a\":1}");
  EXPECT_EQ(script.rfind("(() => {\n", 0), 0u);
  EXPECT_THAT(script, HasSubstr("  window.__gunTrustedNow = false\n  window.zindle = {\n"
                                "    platform: 'linux',\n"
                                "    getState: () => Promise.resolve({\"a\":1}),\n"));
  for (const char* member :
       {"    onTrigger: hook('__gunTrigger'),\n", "    onShotAt: hook('__gunShotAt'),\n",
        "    onTrusted: (handler) => { window.__gunTrusted = handler; "
        "handler(window.__gunTrustedNow) },\n",
        "  console.error = (...args) => post({ type: 'log', text: args.join(' ') })\n"}) {
    EXPECT_THAT(script, HasSubstr(member));
  }
  EXPECT_EQ(script.substr(script.size() - 5), "\n})()");
}

TEST_F(AppTest, SavedStateIsReencodedOrNull) {
  struct Case {
    std::optional<std::string> stored;
    std::string literal;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "null"},
      {"not json", "null"},
      {"42", "null"},
      {"\"text\"", "null"},
      {"{ \"b\" : [1, 2], \"a\" : \"x\" }", "{\"a\":\"x\",\"b\":[1,2]}"},
      {"[true]", "[true]"},
      {std::string(600, '[') + std::string(600, ']'), "null"},  // too deep to hand back
  };
  for (const auto& c : cases) {
    sim::SimPlatform fresh;
    if (c.stored) fresh.defaults.values["state"] = *c.stored;
    App a(fresh.platform());
    EXPECT_EQ(a.bridge().savedStateLiteral(), c.literal) << c.stored.value_or("(none)");
  }
}

TEST_F(AppTest, UnreadableStateIsKeptAsideOnceBeforeTheFirstSave) {
  sim.defaults.values["state"] = "{broken";
  launch();
  webView().post({{"type", "state"}, {"json", "{\"v\":1}"}});
  sim.settle();
  webView().post({{"type", "state"}, {"json", "{\"v\":2}"}});
  sim.settle();
  EXPECT_EQ(sim.defaults.values["state.unreadable-1"], "{broken");
  EXPECT_EQ(sim.defaults.values["state"], "{\"v\":2}");
  EXPECT_EQ(std::count(sim.journal.begin(), sim.journal.end(), "keep aside state"), 1);
}

TEST_F(AppTest, MalformedMessagesAreDroppedSilently) {
  launch();
  const auto menus = statusItem().menuCount;
  for (const json& body :
       {json::array({1, 2}), json("state"), json(3), json{{"type", 3}}, json{{"kind", "log"}},
        json{{"type", "Log"}, {"text", "x"}}, json{{"type", "log"}, {"text", 5}},
        json{{"type", "state"}}, json{{"type", "state"}, {"json", 1}},
        json{{"type", "status"}, {"text", 7}}, json{{"type", "status"}},
        json{{"type", "fire"}, {"text", ""}}, json{{"type", "fire"}}, json{{"type", "nope"}}}) {
    webView().post(body);
  }
  sim.settle();
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(statusItem().menuCount, menus);
  EXPECT_TRUE(sim.defaults.values.empty());
  EXPECT_TRUE(sim.keyPoster.posted.empty());
}

TEST_F(AppTest, StateAndStatusMessages) {
  launch();
  const auto menus = statusItem().menuCount;
  webView().post({{"type", "state"}, {"json", "{\"m\":[]}"}});
  sim.settle();
  EXPECT_EQ(sim.defaults.values["state"], "{\"m\":[]}");
  webView().post({{"type", "status"}, {"text", "권총 · 현장 탄창 0/0"}});
  EXPECT_EQ(statusItem().menuCount, menus);  // same text: no rebuild
  webView().post({{"type", "status"}, {"text", "기관총 · 양식 2/5"}});
  EXPECT_EQ(statusItem().menuCount, menus + 1);
  EXPECT_EQ(statusItem().titles().front(), "기관총 · 양식 2/5");
}

TEST_F(AppTest, PanelRectNeedsFourNumbers) {
  launch();
  const std::vector<std::pair<json, std::optional<platform::Rect>>> cases = {
      {{{"x", 1}, {"y", 2.5}, {"w", 30}, {"h", 40}}, platform::Rect{1, 2.5, 30, 40}},
      {nullptr, std::nullopt},
      {{{"x", 1}, {"y", 2}, {"w", 3}}, std::nullopt},
      {{{"x", 1}, {"y", 2}, {"w", "3"}, {"h", 4}}, std::nullopt},
      {json::array({1, 2, 3, 4}), std::nullopt},
  };
  for (const auto& [rect, expected] : cases) {
    app->panel().setPanelRect(platform::Rect{9, 9, 9, 9});
    webView().post({{"type", "panelRect"}, {"rect", rect}});
    EXPECT_EQ(app->panel().panelRect(), expected) << rect.dump();
  }
  app->panel().setPanelRect(platform::Rect{9, 9, 9, 9});
  webView().post({{"type", "panelRect"}});
  EXPECT_FALSE(app->panel().panelRect());
}

TEST_F(AppTest, HotkeysMessageInstallsTheListAndReplacesTheTexts) {
  launch();
  webView().post({{"type", "hotkeys"},
                  {"list", {{{"id", 0}, {"key", 9}, {"meta", true}}}},
                  {"hint", "⌃⌥Space 발사"},
                  {"panelLabel", "⌃⌥A"}});
  ASSERT_TRUE(app->hotkeys().keyTap()->binding(0));
  EXPECT_EQ(app->menu().keyHint(), "⌃⌥Space 발사");
  EXPECT_THAT(statusItem().titles(), ::testing::Contains("무기고  ⌃⌥A"));

  // A list that is not an array of objects leaves the table; missing texts become empty.
  webView().post({{"type", "hotkeys"}, {"list", {1, 2}}});
  EXPECT_TRUE(app->hotkeys().keyTap()->binding(0));
  EXPECT_EQ(app->menu().keyHint(), "");
  EXPECT_EQ(app->menu().panelKeyLabel(), "");
  EXPECT_THAT(statusItem().titles(), ::testing::Contains("무기고"));
}

TEST_F(AppTest, FireMessageReadsItsFieldsWithDefaults) {
  launch();
  struct Case {
    json body;
    bool typed;
    bool tab;
  };
  const std::vector<Case> cases = {
      {{{"type", "fire"}, {"text", "hi"}, {"how", "type"}, {"after", "tab"}}, true, true},
      {{{"type", "fire"}, {"text", "hi"}, {"how", "Type"}, {"after", nullptr}}, false, false},
      {{{"type", "fire"}, {"text", "hi"}, {"how", "typed"}, {"lead", "9"}}, false, false},
      {{{"type", "fire"}, {"text", "hi"}}, false, false},
  };
  for (const auto& c : cases) {
    sim.keyPoster.posted.clear();
    webView().post(c.body);
    sim.settle();
    ASSERT_FALSE(sim.keyPoster.posted.empty()) << c.body.dump();
    const auto& first = sim.keyPoster.posted.front();
    EXPECT_EQ(first.keyCode, c.typed ? 0 : 9) << c.body.dump();
    EXPECT_EQ(sim.keyPoster.posted.back().keyCode == 48, c.tab) << c.body.dump();
  }
}

TEST_F(AppTest, LogMessageGoesToStandardErrorEvenWithoutDebugging) {
  settings::debugging = false;
  launch();
  ::testing::internal::CaptureStderr();
  webView().post({{"type", "log"}, {"text", "boom (app.js:3)"}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[web] boom (app.js:3)\n");
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

TEST(PageBridgeTest, MessagesGoToTheirRegisteredHandlerAndHooksCallThePage) {
  sim::SimPlatform sim;
  auto bridge = std::make_shared<PageBridge>(sim.windows, sim.screens, sim.bundle, sim.defaults,
                                             sim.mainQueue, sim.clock,
                                             sim.platform().makeSerialQueue, PageBridge::Hooks{});
  std::vector<json> seen;
  bridge->handle("ping", [&](const json& body) { seen.push_back(body); });
  bridge->buildWindow();
  auto& page = *sim.windows.webViews.at(0);
  page.post({{"type", "ping"}, {"n", 1}});
  page.post({{"type", "unknown"}});
  page.post({{"type", 7}});
  sim.settle();
  EXPECT_EQ(seen, std::vector<json>{json({{"type", "ping"}, {"n", 1}})});

  // Every hook the page can register is one the shell calls.
  const std::string script = bridge->bridgeScript(true, "null");
  for (auto [hook, registration, global] :
       {std::tuple{PageHook::copied, "onCopied", "__gunCopied"},
        std::tuple{PageHook::hidden, "onHidden", "__gunHidden"},
        std::tuple{PageHook::nextMagazine, "onNextMagazine", "__gunNextMagazine"}}) {
    EXPECT_THAT(script, HasSubstr(std::string(registration) + ": hook('" + global + "')"));
    page.scripts.clear();
    bridge->call(hook);
    EXPECT_THAT(page.scripts,
                ElementsAre(std::string("window.") + global + " && window." + global + "()"));
  }
}

}  // namespace
}  // namespace vantrel
