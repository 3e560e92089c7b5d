#include "test_support.h"

namespace vantrel::testing {

std::vector<std::string>& capturedLines() {
  static std::vector<std::string> lines;
  return lines;
}

namespace {
sim::SimClock* logClockSource = nullptr;
double simWallSeconds() {
  return logClockSource ? logClockSource->wall : 0.0;
}
void captureLine(std::string_view line) {
  // The timing marks of a shot's steps ("mark <step> <seconds>") are for measurements only.
  if (line.find("] mark ") != std::string_view::npos) return;
  capturedLines().emplace_back(line);
}
}  // namespace

AppTest::AppTest() {
  settings::debugging = true;
  settings::dryRun = false;
  capturedLines().clear();
  logClockSource = &sim.clock;
  setLogClock(&simWallSeconds);
  setLogSink(&captureLine);
}

AppTest::~AppTest() {
  app.reset();
  setLogClock(nullptr);
  setLogSink(nullptr);
  logClockSource = nullptr;
  settings::debugging = false;
  settings::dryRun = false;
}

App& AppTest::make() {
  app = std::make_shared<App>(sim.platform());
  return *app;
}

App& AppTest::launch() {
  if (!app) make();
  app->applicationDidFinishLaunching();
  sim.mainQueue.pump();
  return *app;
}

}  // namespace vantrel::testing
