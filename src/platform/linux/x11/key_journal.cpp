#include "platform/linux/x11/key_journal.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace vantrel::platform::linux_x11 {
namespace {

using nlohmann::json;

// A journal names at most every keycode with a few keysyms each; anything larger is not one.
constexpr std::streamsize kLargestFile = 256 * 1024;

// "host:1.0" and "host:1" are the same server: the screen number is dropped, and every byte
// that is not a letter, a digit, '-' or '_' becomes '_'.
std::string fileNameFor(const std::string& displayName) {
  std::string name = displayName;
  const auto colon = name.rfind(':');
  if (colon != std::string::npos) {
    const auto dot = name.find('.', colon);
    if (dot != std::string::npos) name.erase(dot);
  }
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    if (!plain) c = '_';
  }
  return "vantrel-keys-" + name + ".json";
}

bool validKeycode(const json& value) {
  return value.is_number_unsigned() && value.get<uint64_t>() >= 8 && value.get<uint64_t>() <= 255;
}

// The command name of process `pid`, as the kernel keeps it.
std::optional<std::string> commandName(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/comm");
  std::string name;
  if (!file || !std::getline(file, name)) return std::nullopt;
  return name;
}

}  // namespace

bool KeyJournalRecord::covers(const KeyJournalRecord& other) const {
  if (!std::includes(keys.begin(), keys.end(), other.keys.begin(), other.keys.end())) return false;
  if (other.capsLockOff && !capsLockOff) return false;
  if (other.group >= 0 && group != other.group) return false;
  for (const auto& [keycode, keysyms] : other.spares) {
    auto it = spares.find(keycode);
    if (it == spares.end() ||
        !std::includes(it->second.begin(), it->second.end(), keysyms.begin(), keysyms.end())) {
      return false;
    }
  }
  return true;
}

void KeyJournalRecord::merge(const KeyJournalRecord& other) {
  keys.insert(other.keys.begin(), other.keys.end());
  capsLockOff = capsLockOff || other.capsLockOff;
  if (other.group >= 0) group = other.group;
  for (const auto& [keycode, keysyms] : other.spares) {
    spares[keycode].insert(keysyms.begin(), keysyms.end());
  }
}

KeyJournal::KeyJournal(const std::string& displayName)
    : path_(std::string(g_get_user_runtime_dir()) + "/" + fileNameFor(displayName)) {}

bool KeyJournal::write(const KeyJournalRecord& record) {
  json spares = json::object();
  for (const auto& [keycode, keysyms] : record.spares) {
    spares[std::to_string(keycode)] = keysyms;
  }
  const std::string text = json{
      {"pid", record.pid},
      {"keys", record.keys},
      {"capsLockOff", record.capsLockOff},
      {"group", record.group},
      {"spares", spares}}.dump();
  // Written aside and renamed over the old file: a reader sees the old record or the new one.
  // The record has to outlive this process, not the machine: no fsync, which would cost
  // milliseconds before a shot's first key.
  const std::string aside = path_ + ".new";
  const int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool whole = done == text.size() && close(fd) == 0;
  if (!whole || rename(aside.c_str(), path_.c_str()) != 0) {
    if (done != text.size()) close(fd);
    unlink(aside.c_str());
    return false;
  }
  return true;
}

void KeyJournal::remove() {
  unlink(path_.c_str());
}

std::optional<KeyJournalRecord> KeyJournal::read() const {
  std::ifstream file(path_, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text;
  text.resize(static_cast<size_t>(kLargestFile) + 1);
  file.read(text.data(), kLargestFile + 1);
  if (file.gcount() > kLargestFile) return std::nullopt;
  text.resize(static_cast<size_t>(file.gcount()));
  const json value = json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  KeyJournalRecord record;
  if (auto it = value.find("pid"); it != value.end() && it->is_number_integer()) {
    record.pid = it->get<int64_t>();
  }
  if (auto it = value.find("keys"); it != value.end() && it->is_array()) {
    for (const auto& keycode : *it) {
      if (validKeycode(keycode)) record.keys.insert(keycode.get<unsigned>());
    }
  }
  if (auto it = value.find("capsLockOff"); it != value.end() && it->is_boolean()) {
    record.capsLockOff = it->get<bool>();
  }
  if (auto it = value.find("group"); it != value.end() && it->is_number_integer()) {
    const int64_t group = it->get<int64_t>();
    if (group >= 0 && group < 4) record.group = static_cast<int>(group);
  }
  if (auto it = value.find("spares"); it != value.end() && it->is_object()) {
    for (const auto& [name, keysyms] : it->items()) {
      const json keycode = json::parse(name, nullptr, false);
      if (!validKeycode(keycode) || !keysyms.is_array()) continue;
      auto& placed = record.spares[keycode.get<unsigned>()];
      for (const auto& keysym : keysyms) {
        if (keysym.is_number_unsigned() && keysym.get<uint64_t>() <= UINT32_MAX) {
          placed.insert(keysym.get<uint32_t>());
        }
      }
    }
  }
  return record;
}

bool KeyJournal::writerAlive(const KeyJournalRecord& record) {
  if (record.pid <= 0 || record.pid == getpid() || record.pid > INT32_MAX) return false;
  const auto pid = static_cast<pid_t>(record.pid);
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  // A process id is reused once its process is gone: only this same program counts.
  const auto own = commandName("self");
  const auto other = commandName(std::to_string(pid));
  return own && other && *own == *other;
}

}  // namespace vantrel::platform::linux_x11
