#include "platform/linux/wayland/sway_key_tap.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

namespace vantrel::platform::linux_wayland {

struct SwayKeyTapService::Events {
  SwayIpc ipc;
  std::function<bool(const KeyEvent&)> handle;
  std::function<void(uint32_t, uint64_t)> passOn;
  std::string prefix;  // "vantrel-key:<token>:"
  const linux_x11::KeyTable* keys = nullptr;

  void run() {
    uint32_t type = 0;
    std::string payload;
    while (ipc.readMessage(type, payload)) {
      if (type != SwayIpc::kTickEvent) continue;
      auto tick = nlohmann::json::parse(payload, nullptr, false);
      if (!tick.is_object() || !tick.contains("payload") || !tick["payload"].is_string()) continue;
      const std::string message = tick["payload"].get<std::string>();
      if (message.compare(0, prefix.size(), prefix) != 0) continue;
      long long virtualKey = -1;
      unsigned long long flags = 0;
      if (std::sscanf(message.c_str() + prefix.size(), "%lld:%llu", &virtualKey, &flags) != 2) {
        continue;
      }
      KeyEvent event;
      event.keyCode = virtualKey;
      event.flags = flags;
      if (!handle(event) && passOn) {
        if (auto keycode = keys->keycode(virtualKey)) passOn(*keycode, flags);
      }
    }
  }
};

SwayKeyTapService::SwayKeyTapService(const linux_x11::KeyTable& keys) : keys_(keys) {
  std::random_device random;
  char token[17];
  std::snprintf(token, sizeof token, "%08x%08x", random(), random());
  token_ = token;
  // One journal per sway session (its socket's name), in the user's private runtime folder.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string socket = std::filesystem::path(SwayIpc::socketPath()).filename().string();
  if (runtime && *runtime && !socket.empty()) {
    journal_ = std::string(runtime) + "/vantrel-bindings-" + socket;
  }
}

void SwayKeyTapService::unbindLeftovers() {
  if (journal_.empty()) return;
  std::ifstream file(journal_);
  std::string name;
  std::string commands;
  while (std::getline(file, name)) {
    // Only chord names: modifiers and a keycode.
    if (name.empty() || name.find_first_not_of("ShiftCtrlMod14+0123456789") != std::string::npos) {
      continue;
    }
    commands += "unbindcode --no-repeat " + name + ";";
  }
  if (!commands.empty()) commands_.command(commands);
}

void SwayKeyTapService::writeJournal() {
  if (journal_.empty()) return;
  if (bound_.empty() && lifted_.empty()) {
    std::filesystem::remove(journal_);
    return;
  }
  std::ofstream file(journal_, std::ios::trunc);
  for (const auto& name : bound_) file << name << "\n";
  for (const auto& name : lifted_) file << name << "\n";
}

SwayKeyTapService::~SwayKeyTapService() {
  stop();
}

std::string SwayKeyTapService::chordName(uint32_t keycode, uint64_t flags) {
  std::string name;
  if (flags & kFlagShift) name += "Shift+";
  if (flags & kFlagCommand) name += "Ctrl+";
  if (flags & kFlagOption) name += "Mod1+";
  if (flags & kFlagControl) name += "Mod4+";
  return name + std::to_string(keycode);
}

std::string SwayKeyTapService::bindCommand(const std::string& name, const Chord& chord) const {
  return "bindcode --no-repeat " + name + " exec swaymsg -t send_tick vantrel-key:" + token_ + ":" +
         std::to_string(chord.virtualKey) + ":" + std::to_string(chord.flags);
}

bool SwayKeyTapService::start(const std::string& threadName,
                              std::function<bool(const KeyEvent&)> handle) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (running_) return true;
  const std::string path = SwayIpc::socketPath();
  auto events = std::make_shared<Events>();
  if (!commands_.connect(path) || !events->ipc.connect(path)) return false;
  auto reply = events->ipc.request(SwayIpc::kSubscribe, "[\"tick\"]");
  if (!reply || reply->find("true") == std::string::npos) return false;
  events->handle = std::move(handle);
  events->passOn = passOn_;
  events->prefix = "vantrel-key:" + token_ + ":";
  events->keys = &keys_;
  events_ = events;
  running_ = true;
  unbindLeftovers();
  std::thread([events, threadName] {
    pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
    events->run();
  }).detach();
  applyLocked();
  return true;
}

void SwayKeyTapService::stop() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!running_) return;
  running_ = false;
  applyLocked();
  commands_.close();
  // The tap thread reads nothing more and ends by itself.
  if (events_) events_->ipc.shutdown();
  events_.reset();
}

void SwayKeyTapService::setInterest(const std::vector<std::pair<int64_t, uint64_t>>& chords) {
  std::lock_guard<std::mutex> guard(mutex_);
  wanted_.clear();
  for (const auto& [virtualKey, flags] : chords) {
    const auto keycode = keys_.keycode(virtualKey);
    if (!keycode) continue;
    const uint64_t roles = flags & kModifierMask;
    wanted_[chordName(*keycode, roles)] = Chord{virtualKey, roles, *keycode};
  }
  applyLocked();
}

void SwayKeyTapService::applyLocked() {
  std::string commands;
  for (auto it = bound_.begin(); it != bound_.end();) {
    if (running_ && wanted_.count(*it)) {
      ++it;
      continue;
    }
    commands += "unbindcode --no-repeat " + *it + ";";
    it = bound_.erase(it);
  }
  if (running_) {
    for (const auto& [name, chord] : wanted_) {
      if (bound_.count(name) || lifted_.count(name)) continue;
      commands += bindCommand(name, chord) + ";";
      bound_.insert(name);
    }
  }
  if (!commands.empty()) commands_.command(commands);
  writeJournal();
}

void SwayKeyTapService::lift(uint32_t keycode, uint64_t flags) {
  std::lock_guard<std::mutex> guard(mutex_);
  const std::string name = chordName(keycode, flags & kModifierMask);
  if (!bound_.count(name)) return;
  commands_.command("unbindcode --no-repeat " + name);
  bound_.erase(name);
  lifted_.insert(name);
}

void SwayKeyTapService::restore() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (lifted_.empty()) return;
  lifted_.clear();
  applyLocked();
}

std::set<uint32_t> SwayKeyTapService::plainKeycodes() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::set<uint32_t> result;
  for (const auto& [name, chord] : wanted_) {
    if (chord.flags == 0) result.insert(chord.keycode);
  }
  return result;
}

}  // namespace vantrel::platform::linux_wayland
