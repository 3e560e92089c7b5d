#include "platform/linux/wayland/sway_ipc.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

namespace vantrel::platform::linux_wayland {
namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr size_t kHeader = sizeof kMagic + 8;
// A reply larger than this is refused (a whole tree is far smaller).
constexpr uint32_t kLargestPayload = 64u << 20;

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool readAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

const nlohmann::json* findFocused(const nlohmann::json& node) {
  if (node.value("focused", false)) return &node;
  for (const char* key : {"nodes", "floating_nodes"}) {
    auto children = node.find(key);
    if (children == node.end() || !children->is_array()) continue;
    for (const auto& child : *children) {
      if (const nlohmann::json* found = findFocused(child)) return found;
    }
  }
  return nullptr;
}

double number(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<double>() : 0.0;
}

}  // namespace

std::string SwayIpc::socketPath() {
  const char* path = std::getenv("SWAYSOCK");
  return path ? path : "";
}

SwayIpc::~SwayIpc() {
  close();
}

bool SwayIpc::connect(const std::string& path) {
  close();
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void SwayIpc::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SwayIpc::shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool SwayIpc::send(uint32_t type, const std::string& payload) {
  if (fd_ < 0 || payload.size() > kLargestPayload) return false;
  std::string message(kMagic, sizeof kMagic);
  const auto length = static_cast<uint32_t>(payload.size());
  message.append(reinterpret_cast<const char*>(&length), 4);
  message.append(reinterpret_cast<const char*>(&type), 4);
  message += payload;
  return writeAll(fd_, message.data(), message.size());
}

bool SwayIpc::readMessage(uint32_t& type, std::string& payload) {
  if (fd_ < 0) return false;
  char header[kHeader];
  if (!readAll(fd_, header, sizeof header) || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    return false;
  }
  uint32_t length = 0;
  std::memcpy(&length, header + sizeof kMagic, 4);
  std::memcpy(&type, header + sizeof kMagic + 4, 4);
  if (length > kLargestPayload) return false;
  payload.assign(length, '\0');
  return length == 0 || readAll(fd_, payload.data(), length);
}

std::optional<std::string> SwayIpc::request(uint32_t type, const std::string& payload) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!send(type, payload)) return std::nullopt;
  uint32_t replyType = 0;
  std::string reply;
  do {
    if (!readMessage(replyType, reply)) return std::nullopt;
  } while (replyType & 0x80000000u);
  return reply;
}

bool SwayIpc::command(const std::string& commands) {
  auto reply = request(kRunCommand, commands);
  if (!reply) return false;
  auto results = nlohmann::json::parse(*reply, nullptr, false);
  if (!results.is_array()) return false;
  for (const auto& result : results) {
    if (!result.is_object() || !result.value("success", false)) return false;
  }
  return true;
}

std::optional<SwayWindow> focusedWindow(const std::string& treeJson) {
  auto tree = nlohmann::json::parse(treeJson, nullptr, false);
  if (!tree.is_object()) return std::nullopt;
  const nlohmann::json* node = findFocused(tree);
  if (!node || !node->contains("pid")) return std::nullopt;
  SwayWindow window;
  window.pid = static_cast<int64_t>(number(*node, "pid"));
  window.id = static_cast<int64_t>(number(*node, "id"));
  if (auto properties = node->find("window_properties");
      properties != node->end() && properties->is_object()) {
    const auto text = [&](const char* key) {
      auto it = properties->find(key);
      return it != properties->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    window.instance = text("instance");
    window.windowClass = text("class");
  }
  if (auto appId = node->find("app_id"); appId != node->end() && appId->is_string()) {
    window.appId = appId->get<std::string>();
    window.name = window.appId;
  } else if (auto name = node->find("name"); name != node->end() && name->is_string()) {
    window.name = name->get<std::string>();
  }
  const auto rect = node->find("rect");
  const auto content = node->find("window_rect");
  if (rect != node->end() && rect->is_object()) {
    window.origin = {number(*rect, "x"), number(*rect, "y")};
    if (content != node->end() && content->is_object()) {
      window.origin.x += number(*content, "x");
      window.origin.y += number(*content, "y");
    }
  }
  return window;
}

std::optional<FrontApp> frontAppOf(const SwayWindow& window) {
  if (!window.appId.empty()) return FrontApp{window.appId, window.appId};
  if (window.instance.empty() && window.windowClass.empty()) return std::nullopt;
  return FrontApp{window.instance, window.windowClass};
}

}  // namespace vantrel::platform::linux_wayland
