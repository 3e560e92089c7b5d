// Plain HTTP(S) transfers for the update check and the archive download, on the calling thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantrel::http {

// True when `address` reads as an absolute URL (scheme included).
bool isURL(const std::string& address);

// GET `url` with the extra header lines `headers` ("Name: value"), following redirects, giving up
// after `timeoutSeconds`. Returns the body whatever the HTTP status; none when the transfer
// failed (no connection, time-out, ...).
std::optional<std::string> get(const std::string& url, const std::vector<std::string>& headers,
                               long timeoutSeconds);

// Downloads `url` straight into the file `path` (created or truncated), following redirects.
// The HTTP status is not looked at: an error page is stored like any other body. False when the
// transfer failed or the file could not be written; the file may then hold part of the body.
bool download(const std::string& url, const std::string& path);

}  // namespace vantrel::http
