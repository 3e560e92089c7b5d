// Helpers shared by the benchmarks.
#pragma once

#include <cstdint>

#include <benchmark/benchmark.h>

namespace vantrel::bench {

// Calls `drain` outside the timed region once every `batch` iterations and once at the end, so
// that work a benchmarked call leaves queued (a posted task) neither piles up nor gets timed.
// Pausing the timer costs far more than the calls measured here, hence the batches.
template <typename Drain>
class Drainer {
 public:
  Drainer(benchmark::State& state, Drain drain, int64_t batch = 1024)
      : state_(state), drain_(drain), batch_(batch) {}
  ~Drainer() { drain_(); }
  void tick() {
    if (++count_ < batch_) return;
    count_ = 0;
    state_.PauseTiming();
    drain_();
    state_.ResumeTiming();
  }

 private:
  benchmark::State& state_;
  Drain drain_;
  const int64_t batch_;
  int64_t count_ = 0;
};

}  // namespace vantrel::bench
