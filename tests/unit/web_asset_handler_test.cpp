#include "host/web_asset_handler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

const std::string kIndex = "<!doctype html>\n<p>ready</p>\n";
const std::string kFont = std::string("wOF2\0\xff\x01 tail", 11);

// <tmp>/web with the renderer's files, and <tmp>/web-other beside it holding a secret.
class WebAssetHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vantrel-assets-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    write("web/renderer/index.html", kIndex);
    write("web/renderer/app.js", "run();");
    write("web/renderer/style.css", "p{}");
    write("web/renderer/my page.html", "<p>blank</p>");
    write("web/renderer/NOTES.HTML", "<p>caps</p>");
    write("web/data/state.json", "{\"a\":1}");
    write("web/fonts/face.woff2", kFont);
    write("web/LICENSE", "free");
    write("web-other/secret.txt", "secret");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& relative, const std::string& bytes) {
    const fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::string root() const { return (dir_ / "web").string(); }

  fs::path dir_;
};

TEST_F(WebAssetHandlerTest, RootIsStoredStandardisedWithoutTrailingSlash) {
  EXPECT_EQ(WebAssetHandler(root() + "/").root(), root());
  EXPECT_EQ(WebAssetHandler(dir_.string() + "/./renderer/../web//").root(), root());
}

TEST_F(WebAssetHandlerTest, ServesFilesInsideTheRoot) {
  struct Case {
    std::string url;
    std::string file;
    std::string mimeType;
    std::string body;
  };
  const Case cases[] = {
      {"vantrel://app/renderer/index.html", "renderer/index.html", "text/html", kIndex},
      {"vantrel://elsewhere/renderer/index.html", "renderer/index.html", "text/html", kIndex},
      {"vantrel://app/renderer/index.html?x=1&y=../../web-other/secret.txt#top",
       "renderer/index.html", "text/html", kIndex},
      {"vantrel://app/renderer/./fonts/../index.html", "renderer/index.html", "text/html", kIndex},
      {"vantrel://app/renderer/%69ndex.html", "renderer/index.html", "text/html", kIndex},
      {"vantrel://app/renderer/app.js", "renderer/app.js", "text/javascript", "run();"},
      {"vantrel://app/renderer/style.css", "renderer/style.css", "text/css", "p{}"},
      {"vantrel://app/renderer/my%20page.html", "renderer/my page.html", "text/html",
       "<p>blank</p>"},
      {"vantrel://app/renderer/NOTES.HTML", "renderer/NOTES.HTML", "application/octet-stream",
       "<p>caps</p>"},
      {"vantrel://app/data/state.json", "data/state.json", "application/json", "{\"a\":1}"},
      {"vantrel://app/fonts/face.woff2", "fonts/face.woff2", "application/octet-stream", kFont},
      {"vantrel://app/LICENSE", "LICENSE", "application/octet-stream", "free"},
  };
  const WebAssetHandler handler(root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(handler.resolve(c.url), root() + "/" + c.file);
    const auto response = handler.serve(c.url);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->mimeType, c.mimeType);
    EXPECT_EQ(response->textEncoding, "utf-8");
    EXPECT_EQ(response->body.size(), c.body.size());
    EXPECT_EQ(response->body, c.body);
  }
}

TEST_F(WebAssetHandlerTest, FailsOutsideTheRootForDirectoriesAndMissingFiles) {
  const char* const urls[] = {
      // Climbing out, plainly and percent-escaped.
      "vantrel://app/../web-other/secret.txt",
      "vantrel://app/renderer/../../web-other/secret.txt",
      "vantrel://app/%2e%2e/web-other/secret.txt",
      "vantrel://app/%2E%2E%2Fweb-other%2Fsecret.txt",
      "vantrel://app/../../../../../../../../etc/passwd",
      // The sibling directory whose name begins with the root's.
      "vantrel://app/../web-other",
      // Directories, the root itself included.
      "vantrel://app/renderer",
      "vantrel://app/renderer/",
      "vantrel://app/",
      "vantrel://app",
      "vantrel://app/renderer/..",
      // Missing files.
      "vantrel://app/renderer/missing.html",
      "vantrel://app/renderer/INDEX.html",
      // Paths that do not decode: a NUL, broken escapes, bytes that are not UTF-8.
      "vantrel://app/renderer/index.html%00.png",
      "vantrel://app/renderer/index.htm%6",
      "vantrel://app/renderer/%zzindex.html",
      "vantrel://app/renderer/%FF.html",
  };
  const WebAssetHandler handler(root());
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(handler.serve(url).has_value());
  }
}

TEST_F(WebAssetHandlerTest, ResolveIsLexicalAndKeepsInsideTheRoot) {
  const WebAssetHandler handler(root());
  EXPECT_EQ(handler.resolve("vantrel://app/not/there/../yet.js"), root() + "/not/yet.js");
  EXPECT_EQ(handler.resolve("vantrel://app//renderer///index.html"),
            root() + "/renderer/index.html");
  EXPECT_EQ(handler.resolve("vantrel://app/renderer/../../web/LICENSE"), root() + "/LICENSE");
  EXPECT_FALSE(handler.resolve("vantrel://app/renderer/../../web").has_value());
  EXPECT_FALSE(handler.resolve("vantrel://app/../web-other/x").has_value());
}

TEST(StandardizePath, DropsDotsAndClimbsLexically) {
  EXPECT_EQ(standardizePath("/a/./b//c/"), "/a/b/c");
  EXPECT_EQ(standardizePath("/a/b/../../c"), "/c");
  EXPECT_EQ(standardizePath("/../a/.."), "/");
  EXPECT_EQ(standardizePath("/a/..b/.c"), "/a/..b/.c");
}

}  // namespace
}  // namespace vantrel
