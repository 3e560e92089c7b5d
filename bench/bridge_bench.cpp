// The bridge: encoding a value for the page's script (every page hook call and the saved state at
// start-up go through it), dispatching a shot the page fires, and what the main thread spends on a
// saved page state.
#include <cstdint>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "bench_support.h"
#include "fire/shot_marker.h"
#include "host/bridge.h"
#include "host/page_bridge.h"
#include "platform/json_text.h"
#include "platform/sim/sim_platform.h"

namespace vantrel {
namespace {

using nlohmann::json;

// `bytes` of UTF-8 text, about half of it Hangul, the rest ASCII words and characters that need
// escaping: quotes, backslashes, line breaks, tabs, a control character and the line separators.
std::string escapeHeavyText(size_t bytes) {
  static const std::string piece =
      "안녕하세요 \"따옴표\" 와 \\역슬래시\\\n둘째 줄\t탭 \x01 제어 \xE2\x80\xA8 줄 구분 "
      "\xE2\x80\xA9 문단 </script> 한글 텍스트 ";
  std::string text;
  text.reserve(bytes + piece.size());
  while (text.size() < bytes) text += piece;
  // Cut on a character boundary.
  size_t end = bytes;
  while ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

void BM_JsLiteral(benchmark::State& state) {
  const json value = escapeHeavyText(static_cast<size_t>(state.range(0)));
  const size_t inputBytes = value.get_ref<const std::string&>().size();
  size_t outputBytes = 0;
  for (auto _ : state) {
    std::string literal = jsLiteral(value);
    outputBytes = literal.size();
    benchmark::DoNotOptimize(literal.data());
  }
  if (outputBytes <= inputBytes) state.SkipWithError("nothing was escaped");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inputBytes));
}
BENCHMARK(BM_JsLiteral)
    ->Name("jsLiteral")
    ->ArgName("bytes")
    ->Arg(1 << 10)
    ->Arg(64 << 10)
    ->Arg(1 << 20);

// The page's `fire` message through the dispatcher up to the task queued on the fire queue; the
// queued tasks are dropped outside the timed region.
void BM_FireDispatch(benchmark::State& state) {
  const bool typed = state.range(0) != 0;
  sim::SimPlatform sim;
  auto app = std::make_shared<App>(sim.platform());
  const json body = {{"type", "fire"},
                     {"text", "안녕하세요, 오늘도 좋은 하루 되세요! 👋🏽"},
                     {"after", "enter"},
                     {"how", typed ? "type" : "paste"},
                     {"lead", 30}};
  sim::SimSerialQueue& fireQueue = *sim.queue("vantrel.fire");

  bench::Drainer drainer(state, [&] { fireQueue.tasks.clear(); });
  for (auto _ : state) {
    app->bridge().userContentControllerDidReceive(body);
    drainer.tick();
  }
  const size_t queued = fireQueue.tasks.size();
  app->bridge().userContentControllerDidReceive(body);
  if (fireQueue.tasks.size() != queued + 1) state.SkipWithError("the shot was not queued");
}
BENCHMARK(BM_FireDispatch)->Name("fire dispatch")->ArgName("typed")->Arg(0)->Arg(1);

// The page's `state` message through the dispatcher, as far as the main thread takes it: the text
// is handed to the writer queue, whose writes are dropped outside the timed region.
void BM_StateMessage(benchmark::State& state) {
  sim::SimPlatform sim;
  auto app = std::make_shared<App>(sim.platform());
  const json body = {
      {"type", "state"},
      {"json", json{{"fill", escapeHeavyText(static_cast<size_t>(state.range(0)))}}.dump()}};
  app->bridge().userContentControllerDidReceive(body);
  sim::SimSerialQueue& writer = *sim.queue("vantrel.state");
  bench::Drainer drainer(
      state, [&] { writer.tasks.clear(); }, 16);
  for (auto _ : state) {
    app->bridge().userContentControllerDidReceive(body);
    drainer.tick();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_StateMessage)
    ->Name("state message, main thread")
    ->ArgName("bytes")
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Arg(64 << 20);

// The scan for lone surrogate escapes that every saved state (at start-up) and every message of
// the page go through, over JSON text full of other escapes.
void BM_LoneSurrogateScan(benchmark::State& state) {
  const std::string text =
      json{{"fill", escapeHeavyText(static_cast<size_t>(state.range(0)))}}.dump();
  for (auto _ : state) {
    std::string copy = text;
    platform::replaceLoneSurrogateEscapes(copy);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoneSurrogateScan)
    ->Name("lone surrogate scan")
    ->ArgName("bytes")
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Arg(64 << 20);

}  // namespace
}  // namespace vantrel
