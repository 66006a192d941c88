#pragma once
// The command line of vexnor-eventlog:
//   query [--source NAME] [--after RECORD] [--json] [--utc] [--follow | -f]
//         [-n N | --lines N] [--since TIME] [--until TIME] [--type TYPE]...
//   -f [query options]     (query --follow)
//   sources
//   clear
//   limit [BYTES | NK | NM]
//   --help

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/eventlog/EventLogReader.h"
#include "tools/vexnor-eventlog/EventFilter.h"
#include "tools/vexnor-eventlog/EventFormat.h"

namespace EventLogTool {

enum class TEventLogVerb { Help, Query, Sources, Clear, Limit, Upgrade };
enum class TEventLogFormat { Text, Json };

struct TEventLogCommand {
  TEventLogVerb Verb = TEventLogVerb::Help;
  EventLog::TQuery Query;
  TEventLogFormat Format = TEventLogFormat::Text;
  EventFormat::TShownTime Time = EventFormat::TShownTime::Local;  // of the text form
  bool Follow = false;
  std::optional<std::uint64_t> LimitBytes;  // limit: the new maximum size
  TEventFilter Filter;                      // what the query itself does not filter
  std::optional<std::uint64_t> Last;        // -n: only the last N entries (of those there already)
};

// The usage text printed by --help.
extern const char* const EventLogUsage;

// Parses the arguments after the program's name; relative times count from
// `now`. Throws Exception with a message naming the bad argument
// ("vexnor-eventlog: unknown option '--x'").
TEventLogCommand ParseEventLogCommand(const std::vector<std::string>& args,
                                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace EventLogTool
