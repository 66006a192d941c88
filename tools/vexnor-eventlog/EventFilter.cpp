/*
 * Decides whether one entry passes the time window and the type set, and maps type words to the
 * values that set holds.
 */
#include "tools/vexnor-eventlog/EventFilter.h"

#include <algorithm>

#include "platform/eventlog/EventLog.h"
#include "platform/runtime/AsciiText.h"
#include "platform/runtime/Exception.h"

namespace EventLogTool {

// All three conditions must hold, but one matching type is enough. An entry written exactly at a
// bound passes, as both comparisons are strict.
bool TEventFilter::Matches(const EventLog::TEventRecord& record) const {
  // The stored times all have one form, so text order is time order.
  if (Since && record.TimeWritten < *Since) return false;
  if (Until && record.TimeWritten > *Until) return false;
  return Types.empty() || std::find(Types.begin(), Types.end(), record.EventType) != Types.end();
}

WORD ParseEventType(const std::string& word) {
  struct TName {
    const char* Word;
    WORD Type;
  };
  static const TName names[] = {
      {"error", EVENTLOG_ERROR_TYPE}, {"warning", EVENTLOG_WARNING_TYPE}, {"information", EVENTLOG_INFORMATION_TYPE}};
  // Whole words are compared, so "err" throws.
  for (const auto& name : names)
    if (Platform::EqualsIgnoringCase(word, name.Word)) return name.Type;
  throw Exception("vexnor-eventlog: unknown type '" + word + "' (error, warning or information)");
}

}  // namespace EventLogTool
