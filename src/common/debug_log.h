// The shell's diagnostic log: one line per call on standard error, only while debugging.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// "[gun " + (now mod 1000, "%.3f") + "] " + message + "\n".
std::string formatDebugLine(double wallSeconds, std::string_view message);

// Writes the line for `message` in one write when debugging is on; does nothing otherwise.
void debugLog(std::string_view message);

// Where debug lines get the time and go; the defaults are the system clock and standard error.
using LogClock = double (*)();
using LogSink = void (*)(std::string_view line);
void setLogClock(LogClock clock);
void setLogSink(LogSink sink);

// Writes `bytes` to standard error in one write (used for debug and page log lines).
void writeStandardError(std::string_view bytes);

}  // namespace vantrel
