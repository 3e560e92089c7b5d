// Shared fixture: a simulated platform, an application object on it, and captured log lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "common/debug_log.h"
#include "common/settings.h"
#include "platform/sim/sim_platform.h"

namespace vantrel::testing {

// Lines written through the log sink while a fixture is alive.
std::vector<std::string>& capturedLines();

class AppTest : public ::testing::Test {
 protected:
  AppTest();
  ~AppTest() override;

  // Creates the application object (reading permission and pasteboard now).
  App& make();
  // Creates it and runs the launch sequence.
  App& launch();

  sim::SimWebView& webView() { return *sim.windows.webViews.at(0); }
  sim::SimOverlayWindow& window() { return *sim.windows.windows.at(0); }
  sim::SimStatusItem& statusItem() { return *sim.statusBar.items.at(0); }
  std::vector<std::string>& lines() { return capturedLines(); }
  // Scripts evaluated in the page so far.
  const std::vector<std::string>& scripts() { return webView().scripts; }

  sim::SimPlatform sim;
  std::shared_ptr<App> app;
};

}  // namespace vantrel::testing
