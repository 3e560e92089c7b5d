// The update check against a real HTTP server on loopback, through the real network code.
#include <archive.h>
#include <archive_entry.h>

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "test_support.h"
#include "update/updater.h"

namespace vantrel {
namespace {

using testing::AppTest;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::LoopbackServer;

constexpr const char* kLatest = "/repos/orrinlake/vantrel/releases/latest";

class UpdateCheckTest : public AppTest {
 protected:
  void SetUp() override {
    launch();
    app->updater().config().releaseAPI = server.url(kLatest);
    lines().clear();
  }
  void answer(int status, const std::string& body) {
    server.route(kLatest, {status, "application/json", body});
  }
  // Runs one check to the end: the request on the network queue, the result on the main queue.
  void check() {
    app->updater().checkForUpdate();
    sim.settle();
  }
  std::vector<std::string> logged() {
    std::vector<std::string> result;
    for (const auto& line : lines()) {
      std::string message = line.substr(line.find("] ") + 2);
      if (!message.empty() && message.back() == '\n') message.pop_back();
      result.push_back(message);
    }
    return result;
  }
  static nlohmann::json asset(const std::string& name, std::optional<std::string> address) {
    nlohmann::json object = {{"name", name}, {"size", 1234}};
    if (address) object["browser_download_url"] = *address;
    return object;
  }
  static std::string release(const std::string& tag, nlohmann::json assets) {
    return nlohmann::json{{"tag_name", tag}, {"name", "Release " + tag}, {"assets", assets}}.dump();
  }

  LoopbackServer server;
  const std::string suffix{settings::macAssetSuffix};
};

TEST_F(UpdateCheckTest, AsksOffTheMainThreadAndOffersANewerReleaseInTheMenu) {
  const std::string archive = server.url("/download/vantrel-1.3.0" + suffix);
  answer(200, release("v1.3.0", {asset("vantrel-1.3.0-win.zip", server.url("/download/win.zip")),
                                 asset("vantrel-1.3.0" + suffix, archive)}));
  const int menus = statusItem().menuCount;

  app->updater().checkForUpdate();
  ASSERT_NE(sim.queue("vantrel.network"), nullptr);
  EXPECT_EQ(sim.queue("vantrel.network")->tasks.size(), 1u);
  EXPECT_EQ(server.requests().size(), 0u);
  sim.queue("vantrel.network")->runAll();
  EXPECT_FALSE(app->updater().state().version);  // applied on the main queue only
  sim.settle();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, kLatest);
  EXPECT_EQ(requests[0].headers.at("accept"), "application/vnd.github+json");
  EXPECT_EQ(app->updater().state().version, "v1.3.0");
  EXPECT_EQ(app->updater().state().asset, archive);
  EXPECT_EQ(statusItem().menuCount, menus + 1);
  EXPECT_THAT(statusItem().titles(), Contains("새 버전 v1.3.0 설치"));
  EXPECT_THAT(logged(), ElementsAre("릴리스 v1.3.0 · 지금 1.2.0"));
}

TEST_F(UpdateCheckTest, EdgeCases) {
  const std::string archive = server.url("/download/x" + suffix);
  const std::string later = server.url("/download/y" + suffix);
  const std::string earlierArchive = server.url("/download/vantrel-1.3.0" + suffix);
  std::string upperSuffix = suffix;
  for (auto& c : upperSuffix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string unreachable = [] {
    LoopbackServer closed;
    return closed.url(kLatest);
  }();

  struct Case {
    std::string name;
    std::optional<std::string> running;  // the bundle's version; none runs as 0.0.0
    bool offeredBefore;                  // v1.3.0 with earlierArchive already offered
    int status;
    std::string body;
    bool offers;  // the check writes both fields and rebuilds the menu
    std::optional<std::string> version;
    std::optional<std::string> asset;
    std::vector<std::string> log;
    bool unreachable = false;
  };
  const std::vector<Case> cases = {
      {"leading v and two assets",
       "1.2.0",
       false,
       200,
       release("v1.3.0", {asset("x-win.zip", later), asset("x" + suffix, archive)}),
       true,
       "v1.3.0",
       archive,
       {"릴리스 v1.3.0 · 지금 1.2.0"}},
      {"equal tag",
       "1.2.0",
       false,
       200,
       release("1.2.0", {asset("x" + suffix, archive)}),
       false,
       std::nullopt,
       std::nullopt,
       {"릴리스 1.2.0 · 지금 1.2.0"}},
      {"equal tag with a leading v",
       "1.2.0",
       false,
       200,
       release("v1.2.0", {asset("x" + suffix, archive)}),
       false,
       std::nullopt,
       std::nullopt,
       {"릴리스 v1.2.0 · 지금 1.2.0"}},
      {"1.10 is newer than 1.9",
       "1.9",
       false,
       200,
       release("1.10", {asset("x" + suffix, archive)}),
       true,
       "1.10",
       archive,
       {"릴리스 1.10 · 지금 1.9"}},
      {"first matching asset without an address",
       "1.2.0",
       false,
       200,
       release("1.3.0", {asset("a" + suffix, std::nullopt), asset("b" + suffix, later)}),
       true,
       "1.3.0",
       std::nullopt,
       {"릴리스 1.3.0 · 지금 1.2.0"}},
      {"first matching asset with an address that is no URL",
       "1.2.0",
       false,
       200,
       release("1.3.0", {asset("a" + suffix, "not a url"), asset("b" + suffix, later)}),
       true,
       "1.3.0",
       std::nullopt,
       {"릴리스 1.3.0 · 지금 1.2.0"}},
      {"suffix in another case",
       "1.2.0",
       false,
       200,
       release("1.3.0", {asset("x" + upperSuffix, archive)}),
       true,
       "1.3.0",
       std::nullopt,
       {"릴리스 1.3.0 · 지금 1.2.0"}},
      {"assets with a non-object count as none",
       "1.2.0",
       false,
       200,
       release("1.3.0", {asset("x" + suffix, archive), 5}),
       true,
       "1.3.0",
       std::nullopt,
       {"릴리스 1.3.0 · 지금 1.2.0"}},
      {"bundle without a version runs as 0.0.0",
       std::nullopt,
       false,
       200,
       release("0.0.1", {asset("x" + suffix, archive)}),
       true,
       "0.0.1",
       archive,
       {"릴리스 0.0.1 · 지금 0.0.0"}},
      {"403 with a JSON error document",
       "1.2.0",
       false,
       403,
       R"({"message":"API rate limit exceeded","documentation_url":"https://docs.example"})",
       false,
       std::nullopt,
       std::nullopt,
       {}},
      {"404 with a JSON error document",
       "1.2.0",
       false,
       404,
       R"({"message":"Not Found"})",
       false,
       std::nullopt,
       std::nullopt,
       {}},
      {"not JSON",
       "1.2.0",
       false,
       200,
       "<html>maintenance</html>",
       false,
       std::nullopt,
       std::nullopt,
       {}},
      {"tag not text",
       "1.2.0",
       false,
       200,
       R"({"tag_name":130,"assets":[]})",
       false,
       std::nullopt,
       std::nullopt,
       {}},
      {"a later newer release replaces the offer",
       "1.2.0",
       true,
       200,
       release("1.4.0", {asset("x" + suffix, later)}),
       true,
       "1.4.0",
       later,
       {"릴리스 1.4.0 · 지금 1.2.0"}},
      {"a newer release without an archive drops the earlier address",
       "1.2.0",
       true,
       200,
       release("1.4.0", nlohmann::json::array()),
       true,
       "1.4.0",
       std::nullopt,
       {"릴리스 1.4.0 · 지금 1.2.0"}},
      {"a failed check keeps the offer",
       "1.2.0",
       true,
       404,
       R"({"message":"Not Found"})",
       false,
       "v1.3.0",
       earlierArchive,
       {}},
      {"an unreachable server keeps the offer",
       "1.2.0",
       true,
       0,
       "",
       false,
       "v1.3.0",
       earlierArchive,
       {},
       true},
      {"finding the running version keeps the offer",
       "1.2.0",
       true,
       200,
       release("1.2.0", {asset("x" + suffix, archive)}),
       false,
       "v1.3.0",
       earlierArchive,
       {"릴리스 1.2.0 · 지금 1.2.0"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.bundle.version = c.running;
    app->updater().state().version =
        c.offeredBefore ? std::optional<std::string>("v1.3.0") : std::nullopt;
    app->updater().state().asset =
        c.offeredBefore ? std::optional<std::string>(earlierArchive) : std::nullopt;
    app->updater().config().releaseAPI = c.unreachable ? unreachable : server.url(kLatest);
    answer(c.status, c.body);
    lines().clear();
    const int menus = statusItem().menuCount;

    check();

    EXPECT_EQ(app->updater().state().version, c.version);
    EXPECT_EQ(app->updater().state().asset, c.asset);
    EXPECT_EQ(statusItem().menuCount, menus + (c.offers ? 1 : 0));
    EXPECT_EQ(logged(), c.log);
    EXPECT_FALSE(app->updater().state().note);
    EXPECT_FALSE(app->updater().state().updating);
  }
}

// `data` compressed as a gzip stream.
std::string gzip(const std::string& data) {
  std::string out(data.size() / 64 + 64 * 1024, '\0');
  size_t used = 0;
  struct archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_raw(writer);
  EXPECT_EQ(archive_write_open_memory(writer, out.data(), out.size(), &used), ARCHIVE_OK);
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "body");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
  EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
  EXPECT_EQ(archive_write_data(writer, data.data(), data.size()),
            static_cast<la_ssize_t>(data.size()));
  archive_entry_free(entry);
  EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK);
  archive_write_free(writer);
  out.resize(used);
  return out;
}

TEST_F(UpdateCheckTest, AnswersBeyondTheLimitsOfferNothing) {
  const std::string tagged = R"({"tag_name":"v9.0.0","assets":[],"pad":")";
  auto padded = [&](size_t size) {
    return tagged + std::string(size - tagged.size() - 2, 'x') + "\"}";
  };
  const size_t limit = app->updater().config().limits.release.maxBytes;
  ASSERT_EQ(limit, 1024u * 1024u);
  using Response = LoopbackServer::Response;
  auto endless = [] {
    // 512 MiB if it were all taken; it is cut off once past the limit.
    Response response(200, "application/json", std::string(1024 * 1024, ' '));
    response.repeat = 512;
    response.announceLength = false;
    return response;
  };
  auto dripping = [&] {
    Response response(200, "application/json", padded(400));
    response.dripBytes = 40;
    response.dripMillis = 25;
    return response;
  };
  struct Case {
    std::string name;
    Response response;
    bool offers = false;
    long totalMillis = 15'000;
  };
  const std::vector<Case> cases = {
      {"a document of exactly the limit", {200, "application/json", padded(limit)}, true},
      {"one byte more", {200, "application/json", padded(limit + 1)}},
      // 32 MiB of JSON white space in about 32 KiB on the wire.
      {"a compressed answer that decodes beyond the limit",
       {200,
        "application/json",
        gzip(tagged.substr(0, tagged.find(",\"pad")) + std::string(32 * limit, ' ') + "}"),
        {"Content-Encoding: gzip"}}},
      {"a compressed answer within the limit",
       {200, "application/json", gzip(padded(limit)), {"Content-Encoding: gzip"}},
       true},
      {"an answer without end", endless()},
      {"an answer dripping past the deadline", dripping(), false, 200},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app->updater().state().version.reset();
    app->updater().config().limits.release.totalMillis = c.totalMillis;
    server.route(kLatest, c.response);

    check();

    EXPECT_EQ(app->updater().state().version,
              c.offers ? std::optional<std::string>("v9.0.0") : std::nullopt);
    EXPECT_LT(server.sent(kLatest), 32 * limit);
  }
}

TEST_F(UpdateCheckTest, AnAddressThatIsNoURLSendsNothing) {
  app->updater().config().releaseAPI = "not a url";
  app->updater().checkForUpdate();
  auto* queue = sim.queue("vantrel.network");
  EXPECT_TRUE(queue == nullptr || queue->tasks.empty());
}

TEST(UpdaterTest, BuiltAloneItChecksTheEndpointItWasGiven) {
  sim::SimPlatform sim;
  LoopbackServer server;
  server.route("/latest", {200, "application/json", R"({"tag_name":"v9.0.0"})"});
  Updater::Config config;
  config.releaseAPI = server.url("/latest");
  int changes = 0;
  auto updater = std::make_shared<Updater>(sim.files, sim.workspace, sim.bundle, sim.timers,
                                           sim.mainQueue, sim.platform().makeSerialQueue, config,
                                           Updater::Hooks{[&] { ++changes; }, nullptr});
  updater->checkForUpdate();
  sim.settle();
  EXPECT_EQ(updater->state().version, "v9.0.0");
  EXPECT_EQ(changes, 1);
}

TEST_F(UpdateCheckTest, AResultArrivingAfterTheAppIsGoneIsDropped) {
  answer(200, release("1.3.0", {asset("x" + suffix, server.url("/x"))}));
  app->updater().checkForUpdate();
  std::weak_ptr<App> weak = app;
  app.reset();
  sim.settle();  // the request goes out or not; nothing is applied and nothing crashes
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(lines().empty());
}

class UpdateTimerTest : public AppTest {
 protected:
  LoopbackServer server;
};

TEST_F(UpdateTimerTest, ChecksTwentySecondsAfterLaunchAndThenEveryDayFromLaunch) {
  make();
  app->updater().config().releaseAPI = server.url(kLatest);
  server.route(kLatest, {200, "application/json", R"({"tag_name":"1.2.0"})"});
  app->updater().scheduleUpdateChecks();

  ASSERT_EQ(sim.timers.all.size(), 2u);
  EXPECT_DOUBLE_EQ(sim.timers.all[0]->interval, settings::firstUpdateCheckDelay);
  EXPECT_FALSE(sim.timers.all[0]->repeats);
  EXPECT_DOUBLE_EQ(sim.timers.all[1]->interval, settings::updateCheckInterval);
  EXPECT_TRUE(sim.timers.all[1]->repeats);

  const double launched = sim.clock.mono;
  auto checksAt = [&](double sinceLaunch) {
    sim.advance(launched + sinceLaunch - sim.clock.mono);
    sim.settle();
    return server.count(kLatest);
  };
  EXPECT_EQ(checksAt(19.5), 0);
  EXPECT_EQ(checksAt(20), 1);
  EXPECT_EQ(checksAt(86399.5), 1);
  EXPECT_EQ(checksAt(86400), 2);  // one day after launch, not after the first check
  EXPECT_EQ(checksAt(2 * 86400 - 0.5), 2);
  EXPECT_EQ(checksAt(2 * 86400), 3);

  app.reset();  // the timers hold the application weakly
  EXPECT_EQ(checksAt(3 * 86400), 3);
}

}  // namespace
}  // namespace vantrel
