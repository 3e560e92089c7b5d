// A small HTTP/1.1 server on 127.0.0.1 for tests that go through the real network code. It binds
// a free port, answers each connection from its own thread with the route of the request's path,
// and closes the connection. Started by the constructor, stopped (and joined) by the destructor.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel::testing {

class LoopbackServer {
 public:
  struct Response {
    Response() = default;
    Response(int status_, std::string contentType_, std::string body_,
             std::vector<std::string> headers_ = {})
        : status(status_),
          contentType(std::move(contentType_)),
          body(std::move(body_)),
          headers(std::move(headers_)) {}
    int status = 200;
    std::string contentType = "application/octet-stream";
    std::string body;
    // Further header lines ("Content-Encoding: gzip").
    std::vector<std::string> headers;
    // The body is sent this many times over, so a test can serve a large body without keeping it.
    size_t repeat = 1;
    // False: no Content-Length; the body ends when the connection does.
    bool announceLength = true;
    // When set, the bytes go out `dripBytes` at a time with a pause of `dripMillis` after each.
    size_t dripBytes = 0;
    int dripMillis = 0;
  };
  struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
  };

  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:<port>" + path.
  std::string url(const std::string& path) const;
  // Answers requests for `path`; paths without a route get 404 with a short text.
  void route(const std::string& path, Response response);
  void unroute(const std::string& path);
  // Requests seen so far, in order.
  std::vector<Request> requests() const;
  int count(const std::string& path) const;
  // Body bytes of the last answer for `path` that went out before it ended or the client hung up
  // (what the client took, and what the system still held for it).
  size_t sent(const std::string& path) const;

 private:
  void serve();
  void answer(int connection);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Response> routes_;
  std::vector<Request> requests_;
  std::map<std::string, size_t> sent_;
  std::thread thread_;
};

}  // namespace vantrel::testing
