#include "host/web_asset_handler.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "common/utf8.h"

namespace vantrel {

namespace {

std::optional<int> hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// The length of the scheme name and its ":" at the front of `url`; 0 when there is none.
size_t schemeLength(std::string_view url) {
  const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (url.empty() || !isAlpha(url[0])) return 0;
  for (size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return i + 1;
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// Reads the whole regular file at `path`; none when it is missing, not a regular file or
// unreadable.
std::optional<std::string> readWholeFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[64 * 1024];
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    bytes.append(buffer, static_cast<size_t>(file.gcount()));
  }
  if (file.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::string> urlPath(std::string_view url) {
  // The fragment starts at the first "#", the query at the first "?" before it.
  url = url.substr(0, url.find('#'));
  url = url.substr(0, url.find('?'));
  url.remove_prefix(schemeLength(url));
  if (url.starts_with("//")) {
    const size_t pathStart = url.find('/', 2);
    url = pathStart == std::string_view::npos ? std::string_view() : url.substr(pathStart);
  }

  std::string path;
  path.reserve(url.size());
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] != '%') {
      path.push_back(url[i]);
      continue;
    }
    if (i + 2 >= url.size()) return std::nullopt;
    const auto high = hexValue(url[i + 1]);
    const auto low = hexValue(url[i + 2]);
    if (!high || !low) return std::nullopt;
    path.push_back(static_cast<char>(*high * 16 + *low));
    i += 2;
  }
  if (path.find('\0') != std::string::npos || !utf8::valid(path)) return std::nullopt;
  return path;
}

std::string standardizePath(std::string_view absolutePath) {
  std::vector<std::string_view> segments;
  while (!absolutePath.empty()) {
    const size_t slash = absolutePath.find('/');
    const std::string_view segment = absolutePath.substr(0, slash);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    absolutePath.remove_prefix(slash + 1);
  }
  if (segments.empty()) return "/";
  std::string result;
  for (const std::string_view segment : segments) {
    result += '/';
    result += segment;
  }
  return result;
}

WebAssetHandler::WebAssetHandler(const std::string& root) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(root, error);
  root_ = standardizePath(error ? "/" + root : absolute.string());
}

const std::map<std::string, std::string>& WebAssetHandler::mimeTypes() {
  static const std::map<std::string, std::string> table = {
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
  };
  return table;
}

std::string WebAssetHandler::mimeTypeFor(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    const auto entry = mimeTypes().find(std::string(name.substr(dot + 1)));
    if (entry != mimeTypes().end()) return entry->second;
  }
  return "application/octet-stream";
}

std::optional<std::string> WebAssetHandler::resolve(std::string_view url) const {
  const std::optional<std::string> path = urlPath(url);
  if (!path) return std::nullopt;
  const std::string standardized = standardizePath(root_ + "/" + *path);
  const std::string inside = root_ == "/" ? root_ : root_ + "/";
  if (standardized == root_ || !standardized.starts_with(inside)) return std::nullopt;
  return standardized;
}

std::optional<platform::SchemeResponse> WebAssetHandler::serve(std::string_view url) const {
  const std::optional<std::string> path = resolve(url);
  if (!path) return std::nullopt;
  std::optional<std::string> bytes = readWholeFile(*path);
  if (!bytes) return std::nullopt;
  return platform::SchemeResponse{mimeTypeFor(*path), "utf-8", std::move(*bytes)};
}

}  // namespace vantrel
