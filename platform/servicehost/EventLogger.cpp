#include "platform/servicehost/EventLogger.h"

#include <utility>

namespace ServiceHost {

TEventLogger::TEventLogger(std::string source) : FSource(std::move(source)) {}

TEventLogger::~TEventLogger() = default;

void TEventLogger::LogMessage(const std::string& text, WORD eventType) {
  try {
    Platform::TMutexLock lock(FMutex);
    if (!FEventLog) FEventLog.reset(RegisterEventSourceA(nullptr, FSource.c_str()));
    const char* strings[1] = {text.c_str()};
    ReportEventA(FEventLog.get(), eventType, 0, 0, nullptr, 1, 0, strings, nullptr);
  } catch (...) {
    // The event log is the last resort of failure reports: nothing to tell.
  }
}

}  // namespace ServiceHost
