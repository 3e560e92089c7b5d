// The key tap's decision for one key-down: it runs on the tap thread for every key the user
// presses anywhere in the session, so it must stay far below what a person could notice.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "hotkeys/key_tap.h"
#include "platform/sim/sim_platform.h"

namespace vantrel {
namespace {

enum class Event { marked, unbound, bound };

constexpr uint64_t kChordFlags = platform::kFlagControl | platform::kFlagOption;

template <Event kind>
void BM_KeyTapDecision(benchmark::State& state) {
  const auto count = static_cast<int64_t>(state.range(0));
  sim::SimKeyTapService service;
  sim::SimMainQueue mainQueue;
  // The same shape of callback as the application's: a weak reference checked on the main thread.
  auto owner = std::make_shared<int>(0);
  std::weak_ptr<int> weak = owner;
  KeyTap tap(service, mainQueue, [weak](uint32_t id) {
    if (auto alive = weak.lock()) *alive += static_cast<int>(id);
  });
  std::vector<KeyTap::Binding> table;
  for (int64_t i = 0; i < count; ++i) {
    table.push_back({static_cast<uint32_t>(11 + i), 100 + i, kChordFlags});
  }
  tap.set(table);

  platform::KeyEvent event;
  // Device-dependent bits beside the modifiers, as real events carry them.
  event.flags = kChordFlags | 0x100;
  switch (kind) {
    case Event::marked:
      // The shell's own posted key: passes before the table is looked at.
      event.keyCode = 100;
      event.userData = KeyTap::mark;
      break;
    case Event::unbound:
      // A key no binding has: the whole table is walked.
      event.keyCode = 99;
      break;
    case Event::bound:
      // The last binding of the table: the whole walk, then the press is posted.
      event.keyCode = 100 + count - 1;
      break;
  }

  bench::Drainer drainer(state, [&] { mainQueue.tasks.clear(); });
  for (auto _ : state) {
    benchmark::DoNotOptimize(tap.handle(event));
    drainer.tick();
  }
  if (tap.handle(event) != (kind == Event::bound)) state.SkipWithError("wrong decision");
}

BENCHMARK_TEMPLATE(BM_KeyTapDecision, Event::marked)
    ->Name("KeyTap/marked")
    ->ArgName("bindings")
    ->Arg(1)
    ->Arg(16)
    ->Arg(256);
BENCHMARK_TEMPLATE(BM_KeyTapDecision, Event::unbound)
    ->Name("KeyTap/unbound")
    ->ArgName("bindings")
    ->Arg(1)
    ->Arg(16)
    ->Arg(256);
BENCHMARK_TEMPLATE(BM_KeyTapDecision, Event::bound)
    ->Name("KeyTap/bound")
    ->ArgName("bindings")
    ->Arg(1)
    ->Arg(16)
    ->Arg(256);

// Installing a table of N bindings over at most 4096 chords (256 keys with 16 sets of
// modifiers), as the page's `hotkeys` message does: the chords are found once each.
void BM_KeyTapSet(benchmark::State& state) {
  const auto count = static_cast<int64_t>(state.range(0));
  sim::SimKeyTapService service;
  sim::SimMainQueue mainQueue;
  KeyTap tap(service, mainQueue, [](uint32_t) {});
  std::vector<KeyTap::Binding> table;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t chord = (i * 7919) % 4096;
    table.push_back(
        {static_cast<uint32_t>(i), chord % 256, static_cast<uint64_t>(chord / 256) << 17});
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<KeyTap::Binding> copy = table;
    state.ResumeTiming();
    tap.set(std::move(copy));
  }
  if (service.interest.size() != static_cast<size_t>(std::min<int64_t>(count, 4096))) {
    state.SkipWithError("wrong chords");
  }
}

BENCHMARK(BM_KeyTapSet)
    ->Name("KeyTap/set")
    ->ArgName("bindings")
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantrel
