#include "tools/vexnor-eventlog/EventLogTool.h"

#include <chrono>

#include "platform/eventlog/EventLogReader.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/PlatformRoot.h"
#include "tools/vexnor-eventlog/EventFormat.h"
#include "tools/vexnor-eventlog/EventLogCommand.h"
#include "tools/vexnor-eventlog/EventLogFollower.h"

namespace {

// How long --follow waits without a sign of change before it looks anyway.
constexpr auto FollowFallback = std::chrono::seconds(5);

// Prints the entries; returns the last record number printed (or `after`).
std::uint64_t Print(const std::vector<EventLog::TEventRecord>& records, TEventLogFormat format,
                    std::uint64_t after, std::ostream& out) {
  for (const auto& record : records) {
    out << (format == TEventLogFormat::Json ? EventFormat::JsonLine(record) : EventFormat::TextLine(record))
        << '\n';
    after = record.Record;
  }
  out.flush();
  return after;
}

int Follow(const TEventLogCommand& command, std::ostream& out) {
  // Watch first, read second: an entry written in between is then seen.
  TEventLogFollower follower(Platform::EnsureRoot());
  EventLog::TEventLogReader reader;
  EventLog::TQuery query = command.Query;
  std::uint64_t generation = 0;
  for (;;) {
    auto records = reader.Query(query);
    if (reader.Generation() != generation) {
      // A store that replaced the one we read numbers its records afresh.
      if (generation != 0) {
        query.After = command.Query.After;
        records = reader.Query(query);
      }
      generation = reader.Generation();
    }
    query.After = Print(records, command.Format, query.After, out);
    if (!out) return 1;
    if (follower.Wait(FollowFallback) == TEventLogFollower::TWake::Stop) return 0;
  }
}

int Run(const TEventLogCommand& command, std::ostream& out) {
  switch (command.Verb) {
    case TEventLogVerb::Help:
      out << EventLogUsage;
      return 0;
    case TEventLogVerb::Query:
      if (command.Follow) return Follow(command, out);
      Print(EventLog::Query(command.Query), command.Format, 0, out);
      return out ? 0 : 1;
    case TEventLogVerb::Clear:
      EventLog::Clear();
      return 0;
    case TEventLogVerb::Limit:
    {
      if (command.LimitBytes) EventLog::SetMaximumSize(*command.LimitBytes);
      // Both read before anything is printed: a failure prints nothing but its error.
      const std::uint64_t maximum = EventLog::MaximumSize();
      const std::uint64_t used = EventLog::UsedSize();
      out << "Maximum size: " << maximum << " bytes (in use: " << used << " bytes)\n";
      return 0;
    }
  }
  return 1;
}

}  // namespace

int RunEventLogTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    return Run(ParseEventLogCommand(args), out);
  } catch (const EOSError& failure) {
    err << "vexnor-eventlog: " << failure.Message() << '\n';
    return 1;
  } catch (const Exception& failure) {
    err << failure.Message() << '\n';
    return 1;
  } catch (const std::exception& failure) {
    err << "vexnor-eventlog: " << failure.what() << '\n';
    return 1;
  }
}
