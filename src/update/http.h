// Plain HTTP(S) transfers for the update check and the archive download, on the calling thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::http {

// Bounds on one transfer. Every transfer has them all; a transfer that passes one fails.
struct Limits {
  // Bytes of the body after any content decoding (a small compressed answer can decode to a
  // great deal); counted while receiving, so nothing beyond it is kept.
  size_t maxBytes = 0;
  // The whole transfer, connecting included.
  long totalMillis = 0;
  // A transfer slower than `lowSpeedBytes` a second for `lowSpeedSeconds` seconds ends.
  long lowSpeedBytes = 0;
  long lowSpeedSeconds = 0;
};

// True when `address` reads as an absolute URL (scheme included).
bool isURL(const std::string& address);

// GET `url` with the extra header lines `headers` ("Name: value"), following redirects, within
// `limits`. Returns the body whatever the HTTP status; none when the transfer failed (no
// connection, time-out, too slow, body beyond the limit).
std::optional<std::string> get(const std::string& url, const std::vector<std::string>& headers,
                               const Limits& limits);

// Downloads `url` straight into the file `path` (created or truncated), following redirects,
// within `limits`. The HTTP status is not looked at: an error page is stored like any other body.
// False when the transfer failed or the file could not be written; the file may then hold part
// of the body.
bool download(const std::string& url, const std::string& path, const Limits& limits);

}  // namespace vantrel::http
