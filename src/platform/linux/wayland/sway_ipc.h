// A client of sway's IPC socket ($SWAYSOCK): commands, the window tree, and tick events.
//
// Messages are "i3-ipc", a 32-bit length, a 32-bit type and a JSON payload, in the machine's
// byte order. One connection serves one thread at a time; a connection subscribed to events
// only reads events.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/wayland/paste_target.h"
#include "platform/platform.h"

namespace vantrel::platform::linux_wayland {

class SwayIpc {
 public:
  enum : uint32_t { kRunCommand = 0, kSubscribe = 2, kGetTree = 4, kSendTick = 10 };
  static constexpr uint32_t kTickEvent = 0x80000007;

  // The socket named by SWAYSOCK; empty when it is not set.
  static std::string socketPath();

  SwayIpc() = default;
  ~SwayIpc();
  SwayIpc(const SwayIpc&) = delete;
  SwayIpc& operator=(const SwayIpc&) = delete;

  bool connect(const std::string& path);
  bool connected() const { return fd_ >= 0; }
  void close();
  // Unblocks a thread waiting in `readMessage` (it then reads nothing).
  void shutdown();

  // Sends a message and reads its reply (events read meanwhile are dropped); none on failure.
  std::optional<std::string> request(uint32_t type, const std::string& payload);
  // Reads the next message; false when the connection ended.
  bool readMessage(uint32_t& type, std::string& payload);

  // Runs sway commands; true when every one of them succeeded.
  bool command(const std::string& commands);

 private:
  bool send(uint32_t type, const std::string& payload);
  int fd_ = -1;
  std::mutex mutex_;
};

// The focused window in sway's tree: its process, name, node id and the top-left corner of its
// content on the output layout.
struct SwayWindow {
  int64_t pid = 0;
  std::string name;
  // A Wayland client's application id (empty for an Xwayland window), and an Xwayland window's
  // WM_CLASS.
  std::string appId;
  std::string instance;
  std::string windowClass;
  int64_t id = 0;
  Point origin;
};

// Reads the focused window from sway's tree (JSON); none when no window has the focus.
std::optional<SwayWindow> focusedWindow(const std::string& treeJson);

// The window's application by name: its application id as both names, or an Xwayland window's
// WM_CLASS; none when it has neither.
std::optional<FrontApp> frontAppOf(const SwayWindow& window);

}  // namespace vantrel::platform::linux_wayland
