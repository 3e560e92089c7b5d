// The releases endpoint's answer, parsed from arbitrary bytes. It never fails; it offers a release
// only for a JSON object with a text "tag_name", that tag unchanged, and an archive address only
// from the first asset named for this platform, only when that address reads as a URL.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "update/http.h"
#include "update/update_check.h"

namespace {

using nlohmann::json;

constexpr std::string_view kSuffix = "-linux-x86_64.zip";

[[noreturn]] void fail(const char* what, std::string_view body) {
  std::fprintf(stderr, "parseRelease: %s: %.*s\n", what, static_cast<int>(body.size()),
               body.data());
  std::abort();
}

// The address the first asset named for this platform offers, when the list is well formed.
std::optional<std::string> expectedAsset(const json& document) {
  const auto assets = document.find("assets");
  if (assets == document.end() || !assets->is_array()) return std::nullopt;
  for (const auto& asset : *assets) {
    if (!asset.is_object()) return std::nullopt;
  }
  for (const auto& asset : *assets) {
    const auto name = asset.find("name");
    if (name == asset.end() || !name->is_string() ||
        !name->get_ref<const std::string&>().ends_with(kSuffix)) {
      continue;
    }
    const auto address = asset.find("browser_download_url");
    if (address == asset.end() || !address->is_string()) return std::nullopt;
    const auto& text = address->get_ref<const std::string&>();
    return vantrel::http::isURL(text) ? std::optional<std::string>(text) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto release = vantrel::update::parseRelease(body, kSuffix);

  const json document = json::parse(body, nullptr, false);
  const auto tag = document.is_object() ? document.find("tag_name") : document.end();
  const bool offers = document.is_object() && tag != document.end() && tag->is_string();
  if (release.has_value() != offers) fail(offers ? "no release offered" : "release offered", body);
  if (!release) return 0;
  if (release->tag != tag->get_ref<const std::string&>()) fail("tag changed", body);
  if (release->asset != expectedAsset(document)) fail("wrong archive address", body);
  return 0;
}
