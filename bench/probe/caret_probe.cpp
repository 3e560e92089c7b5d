// Times the caret probe against the application in front of the desktop this runs on.
//
//   vantrel_caret_probe [COUNT] [PAUSE_MS] [READY_MS]
//
// Probes COUNT times (default 50), PAUSE_MS apart (default 50), and prints the median, the 10th
// and the 90th percentile in milliseconds, how many probes found a caret, and the last point.
// With READY_MS, each probe is readied that long ahead, as a hotkey readies it before the page
// answers with a shot.
// The first probe, which opens the accessibility connection, is printed on its own, and the
// resident memory after it and after the last. Run on a private desktop by bench/e2e_bench.py.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fire/caret_locator.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/main_loop.h"

namespace {

// Resident memory of this process in KiB.
long residentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const int pauseMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 50;
  const int readyMs = argc > 3 ? std::atoi(argv[3]) : -1;
  vantrel::platform::linux_x11::LinuxClock clock;
  vantrel::platform::linux_x11::AtspiAccessibility accessibility;
  std::vector<double> times;
  int found = 0;
  std::optional<vantrel::platform::Point> point;
  for (int i = 0; i <= count; ++i) {
    // A locator per probe: a slow probe must not silence the ones after it.
    vantrel::CaretLocator locator(accessibility, clock);
    if (readyMs >= 0) {
      locator.prepare();
      std::this_thread::sleep_for(std::chrono::milliseconds(readyMs));
    }
    const auto start = std::chrono::steady_clock::now();
    point = locator.caretPoint();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (i == 0) {
      std::printf("first probe: %.2f ms, resident %ld KiB\n", took.count(), residentKib());
    } else {
      times.push_back(took.count());
      if (point) ++found;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  std::sort(times.begin(), times.end());
  auto at = [&](double fraction) {
    return times[static_cast<size_t>(fraction * static_cast<double>(times.size() - 1) + 0.5)];
  };
  if (readyMs >= 0) std::printf("readied %d ms ahead, ", readyMs);
  std::printf("caret probe, %d ms apart: median %.2f ms (p10 %.2f, p90 %.2f), caret found %d of %d",
              pauseMs, at(0.5), at(0.1), at(0.9), found, count);
  if (point) std::printf(", last at (%.0f, %.0f)", point->x, point->y);
  std::printf(", resident %ld KiB\n", residentKib());
  return found > 0 ? 0 : 1;
}
