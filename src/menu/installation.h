// How the running copy came onto the machine, and which of its files an uninstall may take.
//
// Five kinds, told apart in this order:
// - package: the executable belongs to a package of the system's package manager, which alone
//   removes it;
// - bundle: the executable's folder is an application bundle ("….app"), which goes to the Trash
//   as a whole;
// - prefix: the executable was put under an installation prefix by the build's install step,
//   which wrote a manifest of every file it installed (`installed-files` in the resources); only
//   the listed files that are still as installed go, and only the listed folders left empty;
// - build tree: the executable sits in the build directory it was built in, which stays;
// - unknown: any other folder, which stays.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vantrel {

enum class InstallKind { package, bundle, prefix, buildTree, unknown };

struct Installation {
  InstallKind kind = InstallKind::unknown;
  // The bundle, the prefix, or the executable's folder (package, build tree, unknown).
  std::string location;
  // Prefix: the listed files that are still as installed, then the manifest itself.
  std::vector<std::string> files;
  // Prefix: the listed folders, deepest first; each goes only once it is empty.
  std::vector<std::string> directories;
  // Package: the owning package.
  platform::SystemPackage package;
};

// The manifest's name in the resource directory, and the most of it that is read.
inline constexpr std::string_view kManifestName = "installed-files";
inline constexpr size_t kManifestLimit = 1024 * 1024;

// One line of the manifest: "file <sha256> <path>" or "directory <path>", the path relative to
// the prefix.
struct ManifestEntry {
  bool directory = false;
  std::string digest;
  std::string path;
  bool operator==(const ManifestEntry&) const = default;
};

// The lines of `text` that have one of the two forms; blank lines, "#" comments and every other
// line are skipped.
std::vector<ManifestEntry> parseManifest(std::string_view text);

// Whether `path` is relative and names something below its base: not empty, no leading "/", and
// no empty, "." or ".." component.
bool isPlainRelativePath(std::string_view path);

// Looks at the running copy through the platform; reads, never changes anything.
Installation findInstallation(platform::Platform& platform);

// Takes away the program itself as `installation` says: a bundle goes to the Trash; a prefix
// install loses its files that are still regular files and then its listed folders that are
// empty; the other kinds keep every file. Failures are skipped.
void removeProgram(platform::Platform& platform, const Installation& installation);

}  // namespace vantrel
