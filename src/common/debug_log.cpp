#include "common/debug_log.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "common/settings.h"

namespace vantrel {
namespace {

double systemWallSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::atomic<LogClock> logClock{&systemWallSeconds};
std::atomic<LogSink> logSink{&writeStandardError};

}  // namespace

std::string formatDebugLine(double wallSeconds, std::string_view message) {
  char number[32];
  std::snprintf(number, sizeof number, "%.3f", std::fmod(wallSeconds, 1000.0));
  std::string line;
  line.reserve(message.size() + 20);
  line += "[gun ";
  line += number;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

void debugLog(std::string_view message) {
  if (!settings::debugging) return;
  logSink.load()(formatDebugLine(logClock.load()(), message));
}

void setLogClock(LogClock clock) {
  logClock = clock ? clock : &systemWallSeconds;
}
void setLogSink(LogSink sink) {
  logSink = sink ? sink : &writeStandardError;
}

void writeStandardError(std::string_view bytes) {
  // One write; a line that cannot be written is lost.
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
}

}  // namespace vantrel
