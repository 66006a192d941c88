#pragma once
// TEventLogger: writes error entries (or entries of a type the caller names)
// to the Application event log under one source name, fixed when the logger
// is made. The source handle is opened at the first entry and kept until the
// logger is destroyed; a registration that fails is tried again at the next
// entry. Writing never fails toward the caller: an entry that cannot be
// written is lost. Safe to use from several threads.

#include <string>

#include "platform/eventlog/EventLog.h"
#include "platform/eventlog/EventSourceHandle.h"
#include "platform/runtime/Mutex.h"

namespace ServiceHost {

class TEventLogger {
public:
  explicit TEventLogger(std::string source);
  ~TEventLogger();
  TEventLogger(const TEventLogger&) = delete;
  TEventLogger& operator=(const TEventLogger&) = delete;

  const std::string& Source() const { return FSource; }

  // One entry with `text` as its one string; category 0, event ID 0.
  void LogMessage(const std::string& text, WORD eventType = EVENTLOG_ERROR_TYPE);

private:
  std::string FSource;
  Platform::TMutex FMutex;
  EventLog::TEventSourceHandle FEventLog GUARDED_BY(FMutex);
};

}  // namespace ServiceHost
