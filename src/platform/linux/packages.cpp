#include "platform/linux/packages.h"

#include <glib.h>

#include <string_view>
#include <vector>

namespace vantrel::platform::linux_x11 {
namespace {

// The first package named on the line of `output` that is about `path` exactly. Lines read
// "<package>[:<arch>][, <package>…]: <path>"; diversion lines ("diversion by …") are skipped.
std::optional<std::string> packageFor(std::string_view output, const std::string& path) {
  while (!output.empty()) {
    const size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    const size_t colon = line.find(": ");
    if (line.starts_with("diversion by ") || colon == std::string_view::npos) continue;
    if (line.substr(colon + 2) != path) continue;
    std::string_view name = line.substr(0, colon);
    name = name.substr(0, name.find(", "));
    name = name.substr(0, name.find(':'));
    if (!name.empty()) return std::string(name);
  }
  return std::nullopt;
}

}  // namespace

std::optional<SystemPackage> DpkgPackages::owner(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.find('\n') != std::string::npos) {
    return std::nullopt;
  }
  // With /bin a link to /usr/bin, a package may list either spelling.
  const std::string other = path.starts_with("/usr/") ? path.substr(4) : "/usr" + path;
  std::vector<const char*> argv = {query_.c_str(), "--search",    "--",
                                   path.c_str(),   other.c_str(), nullptr};
  // Untranslated output, whatever the user's locale.
  gchar** environment = g_environ_setenv(g_get_environ(), "LC_ALL", "C.UTF-8", TRUE);
  gchar* out = nullptr;
  gint status = 0;
  // Its status is 1 when one of the two spellings belongs to no package: the output decides.
  const bool ran =
      g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), environment,
                   G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out, nullptr, &status, nullptr);
  g_strfreev(environment);
  std::optional<std::string> name;
  if (ran && out) {
    name = packageFor(out, path);
    if (!name) name = packageFor(out, other);
  }
  g_free(out);
  if (!name) return std::nullopt;
  SystemPackage package;
  package.name = *name;
  package.removeCommand = "sudo apt-get remove " + package.name;
  return package;
}

}  // namespace vantrel::platform::linux_x11
