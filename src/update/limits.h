// What the update path takes from the network at most: bytes, time and a least speed for each of
// its three transfers.
#pragma once

#include <cstddef>

#include "common/build_config.h"
#include "update/http.h"

namespace vantrel::update {

inline constexpr size_t kMiB = 1024 * 1024;

struct Limits {
  // The latest-release document: small, and wanted within the check's 15 seconds.
  http::Limits release{1 * kMiB, 15'000, 0, 0};
  // The archive's detached signature: a few lines.
  http::Limits signature{4 * 1024, 15'000, 0, 0};
  // The archive: as large as the build allows, within half an hour, and never slower than
  // 1 KiB a second for 30 seconds.
  http::Limits archive{static_cast<size_t>(VANTREL_UPDATE_ARCHIVE_LIMIT), 30 * 60'000, 1024, 30};
};

}  // namespace vantrel::update
