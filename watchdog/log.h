#pragma once
// The watchdog's one way of reporting: a time-stamped line on standard output and in the log.

#include <string>

#include "watchdog/clock.h"

namespace ostrel::watchdog {

// A log file larger than this is started afresh with the next line.
inline constexpr long long kLogSizeLimit = 200000;

// "2025-03-04T05:06:07Z": internet date-time in UTC, whole seconds.
std::string isoTimestamp(Moment moment);

// Adds one line (line feed included) to the file, or replaces the file with it when the file is
// larger than the limit. Every failure is ignored.
void writeLogFileLine(const std::string& logPath, const std::string& line);

// Prints "<timestamp> <message>" on standard output, as far as the output takes it without
// waiting, and adds it to the log file.
void logLine(const std::string& logPath, const std::string& message, Moment now = wallClockNow());

}  // namespace ostrel::watchdog
