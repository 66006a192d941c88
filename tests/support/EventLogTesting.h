#pragma once
// Small helpers of the event-log tests: entries written as a service writes
// them, test texts, and a time zone for a scope.

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/eventlog/EventLog.h"

namespace TestSupport {

// One entry the way Log_Event writes it: its own handle, one string.
inline BOOL WriteEntry(const char* source, WORD type, const char* text) {
  HANDLE handle = RegisterEventSourceA(nullptr, source);
  const char* strings[] = {text};
  BOOL result = ReportEventA(handle, type, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(handle);
  return result;
}

inline BOOL WriteEntry(const char* source, const std::string& text) {
  return WriteEntry(source, EVENTLOG_INFORMATION_TYPE, text.c_str());
}

// A byte string 0x01..0xFF repeated to `size` bytes (no zero byte in it).
inline std::string AllBytes(std::size_t size = 255) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(1 + i % 255);
  return bytes;
}

// Runs the rest of the scope in the time zone `zone` (a POSIX TZ rule, so that no zone
// database is needed), and puts the process's zone back afterwards.
class TZone {
public:
  explicit TZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TZone() {
    if (FOld) ::setenv("TZ", FOld->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  TZone(const TZone&) = delete;
  TZone& operator=(const TZone&) = delete;

private:
  std::optional<std::string> FOld;
};

}  // namespace TestSupport
