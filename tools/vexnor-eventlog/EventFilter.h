#pragma once
// The filters of vexnor-eventlog that the reader's query does not take: a
// time window (--since, --until, both inclusive, in the stored UTC form) and
// a set of entry types (--type). The tool applies them to each entry the
// reader hands it, so they cost no memory.

#include <optional>
#include <string>
#include <vector>

#include "platform/eventlog/EventLogReader.h"

namespace EventLogTool {

struct TEventFilter {
  std::optional<std::string> Since;  // "2026-12-18T08:00:00.000Z"
  std::optional<std::string> Until;
  std::vector<WORD> Types;  // empty: every type

  bool Matches(const EventLog::TEventRecord& record) const;
};

// The type an option names: "error", "warning" or "information" (any case);
// throws Exception naming the word otherwise.
WORD ParseEventType(const std::string& word);

}  // namespace EventLogTool
