#pragma once
// The command line of vexnor-eventlog:
//   query [--source NAME] [--after RECORD] [--json] [--follow]
//   clear
//   limit [BYTES]
//   --help

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/eventlog/EventLogReader.h"

enum class TEventLogVerb { Help, Query, Clear, Limit };
enum class TEventLogFormat { Text, Json };

struct TEventLogCommand {
  TEventLogVerb Verb = TEventLogVerb::Help;
  EventLog::TQuery Query;
  TEventLogFormat Format = TEventLogFormat::Text;
  bool Follow = false;
  std::optional<std::uint64_t> LimitBytes;  // limit: the new maximum size
};

// The usage text printed by --help.
extern const char* const EventLogUsage;

// Parses the arguments after the program's name. Throws Exception with a
// message naming the bad argument ("vexnor-eventlog: unknown option '--x'").
TEventLogCommand ParseEventLogCommand(const std::vector<std::string>& args);
