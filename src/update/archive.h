// Unpacking a downloaded release archive.
#pragma once

#include <string>

namespace vantrel::archive {

// Unpacks the zip archive at `archivePath` into the directory `destination` (created when
// missing). Nothing may land outside `destination`: entries with absolute paths or ".."
// components, links whose targets lead out, and entries that would be written through a link
// are refused. Stops at the first entry that cannot be written; false then, and for a file that
// is not a zip archive. What was unpacked before a failure stays.
bool unpackZip(const std::string& archivePath, const std::string& destination);

}  // namespace vantrel::archive
