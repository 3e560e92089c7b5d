// Reading the releases endpoint's answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::update {

// What a latest-release document offers: its tag and the download address of this platform's
// archive, when it has a usable one.
struct Release {
  std::string tag;
  std::optional<std::string> asset;
};

// Reads a latest-release document. None when `body` is not a JSON object or has no text
// "tag_name". The archive is the first asset whose "name" ends in `suffix` (case included), and
// only that one: without a "browser_download_url" that parses as a URL there is no address.
std::optional<Release> parseRelease(std::string_view body, std::string_view suffix);

}  // namespace vantrel::update
