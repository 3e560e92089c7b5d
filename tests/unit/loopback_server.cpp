#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>
#include <stdexcept>

namespace vantrel::testing {
namespace {

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

// Sends `size` bytes; adds what went out to `total`. False once the peer is gone.
bool sendAll(int connection, const char* bytes, size_t size, size_t& total) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t wrote = ::send(connection, bytes + sent, size - sent, MSG_NOSIGNAL);
    if (wrote <= 0) return false;
    sent += static_cast<size_t>(wrote);
    total += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

LoopbackServer::LoopbackServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // any free port
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("bind");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
  thread_.join();
  ::close(listener_);
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::route(const std::string& path, Response response) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(response);
}

void LoopbackServer::unroute(const std::string& path) {
  std::lock_guard lock(mutex_);
  routes_.erase(path);
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int LoopbackServer::count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(
      std::count_if(requests_.begin(), requests_.end(),
                    [&](const Request& request) { return request.path == path; }));
}

void LoopbackServer::serve() {
  while (!stopping_) {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

void LoopbackServer::answer(int connection) {
  // Requests carry no body: read up to the blank line after the headers.
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    head.append(buffer, static_cast<size_t>(got));
  }
  std::istringstream lines(head.substr(0, head.find("\r\n\r\n")));
  Request request;
  std::string line;
  std::getline(lines, line);
  std::istringstream first(line);
  first >> request.method >> request.path;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto value = line.find_first_not_of(' ', colon + 1);
    request.headers[name] = value == std::string::npos ? std::string() : line.substr(value);
  }

  Response response{404, "text/html", "<html><body>404 Not Found</body></html>"};
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (auto it = routes_.find(request.path); it != routes_.end()) response = it->second;
  }
  std::string answer = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       reason(response.status) + "\r\nContent-Type: " + response.contentType +
                       "\r\n";
  if (response.announceLength) {
    answer += "Content-Length: " + std::to_string(response.body.size() * response.repeat) + "\r\n";
  }
  for (const auto& header : response.headers) answer += header + "\r\n";
  answer += "Connection: close\r\n\r\n";
  size_t ignored = 0;
  if (!sendAll(connection, answer.data(), answer.size(), ignored)) return;

  {
    std::lock_guard lock(mutex_);
    sent_[request.path] = 0;
  }
  const auto& body = response.body;
  const size_t piece = response.dripBytes ? response.dripBytes : body.size();
  for (size_t round = 0; round < response.repeat && !stopping_; ++round) {
    for (size_t at = 0; at < body.size() && !stopping_; at += piece) {
      size_t went = 0;
      const bool sent =
          sendAll(connection, body.data() + at, std::min(piece, body.size() - at), went);
      {
        std::lock_guard lock(mutex_);
        sent_[request.path] += went;
      }
      if (!sent) return;
      if (response.dripMillis > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(response.dripMillis));
      }
    }
  }
}

size_t LoopbackServer::sent(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = sent_.find(path);
  return it == sent_.end() ? 0 : it->second;
}

}  // namespace vantrel::testing
