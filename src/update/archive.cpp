#include "update/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace vantrel::archive {
namespace {

namespace fs = std::filesystem;

struct ReaderDeleter {
  void operator()(struct archive* reader) const { archive_read_free(reader); }
};
struct WriterDeleter {
  void operator()(struct archive* writer) const { archive_write_free(writer); }
};

// A relative path that stays inside the folder it is taken from: not absolute, no "..".
bool staysInside(const fs::path& path) {
  if (path.empty() || path.is_absolute() || path.has_root_name() || path.has_root_directory()) {
    return false;
  }
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  return true;
}

// A link target, read from the folder of the link `name`, that resolves inside the archive.
bool linkStaysInside(const fs::path& name, const fs::path& target) {
  if (target.empty() || target.is_absolute() || target.has_root_directory()) return false;
  const fs::path resolved = (name.parent_path() / target).lexically_normal();
  return !resolved.empty() && *resolved.begin() != "..";
}

}  // namespace

bool unpackZip(const std::string& archivePath, const std::string& destination) {
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) return false;
  // Entries are written under the destination's real path, so the link check below looks at
  // links inside the archive only, not at links on the way to the destination.
  const fs::path root = fs::canonical(destination, error);
  if (error) return false;

  std::unique_ptr<struct archive, ReaderDeleter> reader(archive_read_new());
  std::unique_ptr<struct archive, WriterDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return false;
  archive_read_support_format_zip(reader.get());
  // The entry names are made absolute below (under `root`) after they were checked to be
  // relative and free of "..", which is what ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS would check;
  // that flag itself would refuse the absolute names.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  archive_write_disk_set_standard_lookup(writer.get());
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return false;
  }

  for (;;) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return false;

    const char* rawName = archive_entry_pathname(entry);
    if (!rawName) return false;
    const fs::path name(rawName);
    if (!staysInside(name)) return false;
    archive_entry_set_pathname(entry, (root / name).c_str());

    if (const char* hardlink = archive_entry_hardlink(entry)) {
      if (!staysInside(hardlink)) return false;
      archive_entry_set_hardlink(entry, (root / hardlink).c_str());
    }
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !linkStaysInside(name, target)) return false;
    }

    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return false;
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read != ARCHIVE_OK) return false;
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) return false;
    }
    // A warning here is about metadata (times, modes) that could not be restored.
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) return false;
  }
  return archive_write_close(writer.get()) == ARCHIVE_OK;
}

}  // namespace vantrel::archive
