// The asset handler's path check, run for every request the web view makes of the shell's scheme.
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/web_asset_handler.h"

namespace vantrel {
namespace {

struct Request {
  const char* name;
  std::string_view url;
  bool inside;
};

const std::vector<Request>& requests() {
  static const std::vector<Request> list = {
      {"page", "vantrel://app/index.html", true},
      {"nested escaped", "vantrel://app/assets/fonts/%ED%95%9C%EA%B8%80%20Sans.woff2?v=3#top",
       true},
      {"traversal", "vantrel://app/assets/../../../../etc/passwd", false},
      {"malformed escape", "vantrel://app/assets/%E0%A4%zz.js", false},
  };
  return list;
}

void BM_AssetResolve(benchmark::State& state) {
  const Request& request = requests().at(static_cast<size_t>(state.range(0)));
  const WebAssetHandler handler("/usr/share/vantrel/web");
  state.SetLabel(request.name);
  for (auto _ : state) {
    auto path = handler.resolve(request.url);
    benchmark::DoNotOptimize(path);
  }
  if (handler.resolve(request.url).has_value() != request.inside) {
    state.SkipWithError("wrong verdict");
  }
}
BENCHMARK(BM_AssetResolve)->Name("asset resolve")->ArgName("case")->DenseRange(0, 3);

}  // namespace
}  // namespace vantrel
