// The clipboard poll runs four times a second for the life of the shell; when nothing was copied
// it must cost next to nothing.
#include <memory>

#include <benchmark/benchmark.h>

#include "app/app.h"
#include "platform/sim/sim_platform.h"
#include "watchers/clipboard_watcher.h"

namespace vantrel {
namespace {

void BM_ClipboardPollUnchanged(benchmark::State& state) {
  sim::SimPlatform sim;
  sim.pasteboard.copy("이미 본 글");
  auto app = std::make_shared<App>(sim.platform());
  for (auto _ : state) {
    app->clipboard().pollClipboard();
  }
  if (sim.pasteboard.reads != 0) state.SkipWithError("the unchanged clipboard was read");
}
BENCHMARK(BM_ClipboardPollUnchanged)->Name("clipboard poll/unchanged");

}  // namespace
}  // namespace vantrel
