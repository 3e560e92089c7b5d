// Serves the renderer's files from a fixed directory to the web view's custom URL scheme.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vantrel {

class WebAssetHandler {
 public:
  // `root` is the directory served; it is made absolute and standardised, without a trailing
  // slash, and never changes.
  explicit WebAssetHandler(const std::string& root);

  const std::string& root() const { return root_; }

  // Answers one request: the whole file that the URL's path names under the root, with its MIME
  // type and the text encoding "utf-8"; none when the path leaves the root or the file cannot be
  // read (missing, a directory, no permission).
  std::optional<platform::SchemeResponse> serve(std::string_view url) const;

  // The standardised file path that the URL names, when it lies strictly inside the root; none
  // otherwise, and none when the URL's path has a malformed percent escape, decodes to a NUL or
  // to bytes that are not UTF-8. Does not touch the file system.
  std::optional<std::string> resolve(std::string_view url) const;

  // File extension (without the dot, case-sensitive) to MIME type.
  static const std::map<std::string, std::string>& mimeTypes();

  // The MIME type for `path`'s extension; "application/octet-stream" when it has none or an
  // unlisted one.
  static std::string mimeTypeFor(std::string_view path);

 private:
  std::string root_;
};

// The percent-decoded path of `url`, ignoring scheme, host, query and fragment; none when an
// escape is malformed or the result holds a NUL or is not UTF-8.
std::optional<std::string> urlPath(std::string_view url);

// Lexically standardises an absolute path: empty and "." segments are dropped and ".." removes the
// segment before it (at the top it removes nothing). The result starts with "/" and has no
// trailing slash unless it is "/" itself.
std::string standardizePath(std::string_view absolutePath);

}  // namespace vantrel
