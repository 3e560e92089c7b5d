#include "update/http.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "app/build_config.h"

namespace vantrel::http {
namespace {

void initialise() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// A handle with what every transfer shares: redirects over HTTP(S) only, no signals (transfers
// run on worker threads), and a user agent, which the release service insists on.
Easy makeEasy(const std::string& url) {
  initialise();
  Easy easy(curl_easy_init());
  if (!easy) return easy;
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "vantrel/" VANTREL_VERSION);
  return easy;
}

size_t appendToString(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

size_t writeToFile(char* data, size_t size, size_t count, void* target) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(target)) * size;
}

}  // namespace

bool isURL(const std::string& address) {
  initialise();
  CURLU* url = curl_url();
  if (!url) return false;
  const bool parsed = curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(url);
  return parsed;
}

std::optional<std::string> get(const std::string& url, const std::vector<std::string>& headers,
                               long timeoutSeconds) {
  Easy easy = makeEasy(url);
  if (!easy) return std::nullopt;
  HeaderList list;
  for (const auto& header : headers) {
    // On failure the old list stays intact and owned by `list`.
    curl_slist* grown = curl_slist_append(list.get(), header.c_str());
    if (!grown) return std::nullopt;
    (void)list.release();
    list.reset(grown);
  }
  std::string body;
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, timeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &appendToString);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(handle) != CURLE_OK) return std::nullopt;
  return body;
}

bool download(const std::string& url, const std::string& path) {
  Easy easy = makeEasy(url);
  if (!easy) return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  CURL* handle = easy.get();
  // No overall limit (archives may be large on a slow line), but a stalled transfer ends: less
  // than one byte a second for a minute, or no connection within a minute.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 60L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &writeToFile);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, file);
  const bool transferred = curl_easy_perform(handle) == CURLE_OK;
  const bool closed = std::fclose(file) == 0;
  return transferred && closed;
}

}  // namespace vantrel::http
