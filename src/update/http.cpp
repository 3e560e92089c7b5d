#include "update/http.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "common/build_config.h"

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

// Where a body goes while it arrives, and how much of it may.
struct Sink {
  std::string* text = nullptr;
  std::FILE* file = nullptr;
  size_t received = 0;
  size_t limit = 0;
};

// Called with decoded bytes. Returning less than it was given ends the transfer with an error,
// which is how a body beyond its limit is cut off as soon as it passes it.
size_t receive(char* data, size_t size, size_t count, void* target) {
  auto& sink = *static_cast<Sink*>(target);
  const size_t bytes = size * count;
  if (bytes > sink.limit - sink.received) return 0;
  sink.received += bytes;
  if (sink.text) {
    sink.text->append(data, bytes);
    return bytes;
  }
  return std::fwrite(data, 1, bytes, sink.file);
}

void applyLimits(CURL* handle, const Limits& limits, Sink& sink) {
  sink.limit = limits.maxBytes;
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limits.totalMillis);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &receive);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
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
                               const Limits& limits) {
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
  Sink sink;
  sink.text = &body;
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  applyLimits(handle, limits, sink);
  if (curl_easy_perform(handle) != CURLE_OK) return std::nullopt;
  return body;
}

bool download(const std::string& url, const std::string& path, const Limits& limits) {
  Easy easy = makeEasy(url);
  if (!easy) return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  Sink sink;
  sink.file = file;
  CURL* handle = easy.get();
  // Bytes are stored as they come (no content decoding is asked for), so an announced length
  // beyond the limit can be refused before anything is stored.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  applyLimits(handle, limits, sink);
  const bool transferred = curl_easy_perform(handle) == CURLE_OK;
  const bool closed = std::fclose(file) == 0;
  return transferred && closed;
}

}  // namespace vantrel::http
