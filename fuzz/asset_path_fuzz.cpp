// The asset handler fed arbitrary request URLs. Whatever the URL, the path it resolves to lies
// strictly inside the served root, and what it serves is a file from there: never the root itself,
// a sibling folder whose name begins with the root's, or anything above it.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "host/web_asset_handler.h"

namespace {

namespace fs = std::filesystem;

const std::string kSecret = "outside the root";

// <tmp>/web (served), <tmp>/web-private and <tmp> itself hold files; only the first may be served.
struct Fixture {
  std::string base;
  std::string root;
  std::optional<vantrel::WebAssetHandler> handler;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "vantrel-fuzz-assets-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    base = pattern;
    root = base + "/web";
    const auto write = [](const fs::path& path, const std::string& text) {
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << text;
    };
    write(root + "/renderer/index.html", "<!doctype html>");
    write(root + "/renderer/app.js", "export {}");
    write(root + "/with space.css", "body {}");
    write(root + "/data.json", "{}");
    fs::create_directories(root + "/empty");
    write(base + "/web-private/secret.txt", kSecret);
    write(base + "/secret.txt", kSecret);
    handler.emplace(root);
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

[[noreturn]] void fail(const char* what, std::string_view url, const std::string& detail) {
  std::fprintf(stderr, "asset handler: %s: url %.*s -> %s\n", what, static_cast<int>(url.size()),
               url.data(), detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = fixture();
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> resolved = f.handler->resolve(url);

  if (resolved) {
    if (!resolved->starts_with(f.root + "/") || *resolved == f.root + "/") {
      fail("resolved outside the root", url, *resolved);
    }
    // Read independently: lexically, relative to the root, the path must not climb.
    const fs::path relative = fs::path(*resolved).lexically_normal().lexically_relative(f.root);
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") {
      fail("climbs out of the root", url, relative.string());
    }
    if (vantrel::standardizePath(*resolved) != *resolved) fail("not standardised", url, *resolved);
  }

  const auto response = f.handler->serve(url);
  if (response) {
    if (!resolved) fail("served a file that does not resolve", url, "");
    if (response->body == kSecret) fail("served a file from outside the root", url, *resolved);
    std::error_code error;
    const fs::path real = fs::canonical(*resolved, error);
    if (error || !real.string().starts_with(fs::canonical(f.root).string() + "/")) {
      fail("served a file that is not inside the root", url, real.string());
    }
    if (response->mimeType != vantrel::WebAssetHandler::mimeTypeFor(*resolved) ||
        response->textEncoding != "utf-8") {
      fail("wrong type", url, response->mimeType);
    }
  }
  return 0;
}
