// The release archive's unpacking fed hostile archives: entries with absolute names or "..",
// links out of the archive and entries written through them, hard links, damaged and truncated
// archives. Whatever the archive, nothing lands outside the directory it is unpacked into; this
// is checked after every run by walking the sandbox around that directory and by looking at the
// absolute path that the seed corpus aims at.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include "update/archive.h"

namespace {

namespace fs = std::filesystem;

// Seeds with absolute entry names aim here; it must never appear.
const fs::path kEscapeTarget = "/tmp/vantrel-fuzz-escaped";

// <base>/archive.zip is the input and <base>/work/unpacked the destination, as the installer lays
// out its work directory. Nothing but the destination's contents may appear.
struct Sandbox {
  fs::path base;
  fs::path archive;
  fs::path work;
  fs::path destination;

  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "vantrel-fuzz-archive-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    base = fs::canonical(pattern);
    archive = base / "archive.zip";
    work = base / "work";
    destination = work / "unpacked";
    fs::create_directories(work);
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
};

Sandbox& sandbox() {
  static Sandbox instance;
  return instance;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "unpackZip wrote outside its destination: %s\n", what.c_str());
  std::abort();
}

// Every entry of the sandbox outside the destination must be one of the fixed ones.
void checkNothingEscaped(const Sandbox& box) {
  static const std::set<fs::path> expected = {box.archive, box.work, box.destination};
  std::error_code error;
  const auto options = fs::directory_options::skip_permission_denied;
  for (auto it = fs::recursive_directory_iterator(box.base, options, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    const auto relative = path.lexically_relative(box.destination);
    const bool inside = !relative.empty() && *relative.begin() != "..";
    if (!inside && !expected.contains(path)) fail(path.string());
  }
  if (error) fail("the sandbox could not be walked: " + error.message());
  if (fs::exists(fs::symlink_status(kEscapeTarget))) fail(kEscapeTarget.string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Sandbox& box = sandbox();
  {
    std::ofstream file(box.archive, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)vantrel::archive::unpackZip(box.archive.string(), box.destination.string());
  checkNothingEscaped(box);
  // The next run starts from an empty work directory; links are removed, never followed.
  std::error_code ignored;
  fs::remove_all(box.destination, ignored);
  return 0;
}
