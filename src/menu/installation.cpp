#include "menu/installation.h"

#include <algorithm>
#include <optional>

namespace vantrel {
namespace {

using Kind = platform::Files::Kind;

std::string_view trimTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The folder holding `path`; empty when it has none.
std::string parentOf(std::string_view path) {
  path = trimTrailingSlashes(path);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

std::string join(std::string_view base, std::string_view relative) {
  std::string path(trimTrailingSlashes(base));
  if (path != "/") path += '/';
  return path + std::string(relative);
}

bool isDigest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A bundle is a folder named "<name>.app"; a build tree or a prefix's bin folder never is.
bool isBundle(std::string_view location) {
  const std::string_view name = location.substr(location.rfind('/') + 1);
  return name.size() > 4 && name.ends_with(".app");
}

size_t depth(const std::string& path) {
  return static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
}

// The prefix install the manifest at `manifest` describes, when it lists the running executable.
std::optional<Installation> prefixInstall(platform::Files& files, const std::string& manifest,
                                          const std::string& location,
                                          const std::string& executable) {
  if (files.kind(manifest) != Kind::file) return std::nullopt;
  const auto text = files.read(manifest, kManifestLimit);
  if (!text) return std::nullopt;
  const std::vector<ManifestEntry> entries = parseManifest(*text);

  // The prefix holds the executable's folder (its bin); the manifest must list the executable.
  const std::string prefix = parentOf(location);
  const std::string head = join(prefix, "");
  if (prefix.empty() || !executable.starts_with(head)) return std::nullopt;
  const std::string relative = executable.substr(head.size());
  const bool listsExecutable = std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
    return !entry.directory && entry.path == relative;
  });
  if (!listsExecutable) return std::nullopt;

  Installation found;
  found.kind = InstallKind::prefix;
  found.location = prefix;
  for (const auto& entry : entries) {
    if (!isPlainRelativePath(entry.path)) continue;
    const std::string path = join(prefix, entry.path);
    if (entry.directory) {
      if (std::find(found.directories.begin(), found.directories.end(), path) ==
          found.directories.end()) {
        found.directories.push_back(path);
      }
      continue;
    }
    // Still ours: a regular file (not a link to one) with the contents the install wrote.
    if (path == manifest || files.kind(path) != Kind::file) continue;
    if (files.sha256(path) != entry.digest) continue;
    if (std::find(found.files.begin(), found.files.end(), path) == found.files.end()) {
      found.files.push_back(path);
    }
  }
  found.files.push_back(manifest);
  std::stable_sort(found.directories.begin(), found.directories.end(),
                   [](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
  return found;
}

}  // namespace

std::vector<ManifestEntry> parseManifest(std::string_view text) {
  std::vector<ManifestEntry> entries;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    if (line.starts_with("file ")) {
      line.remove_prefix(5);
      const size_t space = line.find(' ');
      if (space == std::string_view::npos || !isDigest(line.substr(0, space))) continue;
      const std::string_view path = line.substr(space + 1);
      if (path.empty()) continue;
      entries.push_back({false, std::string(line.substr(0, space)), std::string(path)});
    } else if (line.starts_with("directory ")) {
      line.remove_prefix(10);
      if (line.empty()) continue;
      entries.push_back({true, {}, std::string(line)});
    }
  }
  return entries;
}

bool isPlainRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  while (true) {
    const size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

Installation findInstallation(platform::Platform& platform) {
  Installation found;
  found.location = std::string(trimTrailingSlashes(platform.bundle->location()));
  const std::string executable = platform.bundle->executable();

  // What the package manager installed, it alone removes.
  if (platform.packages && !executable.empty()) {
    if (auto package = platform.packages->owner(executable)) {
      found.kind = InstallKind::package;
      found.package = *package;
      return found;
    }
  }
  if (isBundle(found.location)) {
    found.kind = InstallKind::bundle;
    return found;
  }
  if (!executable.empty()) {
    const std::string manifest =
        join(platform.bundle->resourceDirectory(), std::string(kManifestName));
    if (auto prefix = prefixInstall(*platform.files, manifest, found.location, executable)) {
      return *prefix;
    }
  }
  if (platform.files->kind(join(found.location, "CMakeCache.txt")) == Kind::file) {
    found.kind = InstallKind::buildTree;
  }
  return found;
}

void removeProgram(platform::Platform& platform, const Installation& installation) {
  auto& files = *platform.files;
  switch (installation.kind) {
    case InstallKind::bundle:
      (void)files.trash(installation.location);
      return;
    case InstallKind::prefix:
      for (const auto& path : installation.files) {
        if (files.kind(path) == Kind::file) (void)files.removeEntry(path);
      }
      for (const auto& path : installation.directories) {
        if (files.kind(path) != Kind::directory) continue;
        const auto entries = files.list(path);
        if (entries && entries->empty()) (void)files.removeEntry(path);
      }
      return;
    case InstallKind::package:
    case InstallKind::buildTree:
    case InstallKind::unknown:
      return;
  }
}

}  // namespace vantrel
