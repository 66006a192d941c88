#include "tools/vexnor-eventlog/EventLogTool.h"

#include <chrono>
#include <deque>
#include <functional>
#include <set>

#include "platform/eventlog/EventLogReader.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/PlatformRoot.h"
#include "tools/vexnor-eventlog/EventFormat.h"
#include "tools/vexnor-eventlog/EventLogCommand.h"
#include "tools/vexnor-eventlog/EventLogFollower.h"

namespace EventLogTool {

namespace {

// How long --follow waits without a sign of change before it looks anyway.
constexpr auto FollowFallback = std::chrono::seconds(5);

using EventFormat::TColour;

void PrintOne(const EventLog::TEventRecord& record, const TEventLogCommand& command, TColour colour,
              std::ostream& out) {
  if (command.Format == TEventLogFormat::Json)
    out << EventFormat::JsonLine(record) << '\n';
  else
    out << EventFormat::Coloured(EventFormat::TextLine(record, command.Time), record.EventType, colour) << '\n';
}

// Where Print reads the entries from: it hands each one to its argument.
using TEntries = std::function<void(const std::function<bool(EventLog::TEventRecord&)>&)>;

// Prints the entries that pass the command's filter as they are read, with
// `last` only the final ones of them (memory for those alone); returns the
// last record number read (or `after`), so that following goes on after it.
std::uint64_t Print(const TEntries& entries, const TEventLogCommand& command, std::optional<std::uint64_t> last,
                    TColour colour, std::uint64_t after, std::ostream& out) {
  std::deque<EventLog::TEventRecord> kept;
  entries([&](EventLog::TEventRecord& record) {
    after = record.Record;
    if (!command.Filter.Matches(record)) return true;
    if (!last) {
      PrintOne(record, command, colour, out);
      return static_cast<bool>(out);
    }
    kept.push_back(std::move(record));
    if (kept.size() > *last) kept.pop_front();
    return true;
  });
  for (const auto& record : kept) PrintOne(record, command, colour, out);
  out.flush();
  return after;
}

int Follow(const TEventLogCommand& command, TColour colour, std::ostream& out) {
  // Watch first, read second: an entry written in between is then seen.
  TEventLogFollower follower(Platform::EnsureRoot());
  EventLog::TEventLogReader reader;
  EventLog::TQuery query = command.Query;
  std::uint64_t generation = 0;
  // -n counts among the entries there already; every new one is printed.
  bool first = true;
  for (;;) {
    reader.Refresh();
    if (reader.Generation() != generation) {
      // A store that replaced the one we read numbers its records afresh.
      if (generation != 0) query.After = command.Query.After;
      generation = reader.Generation();
    }
    auto entries = [&](const std::function<bool(EventLog::TEventRecord&)>& each) { reader.ForEach(query, each); };
    query.After = Print(entries, command, first ? command.Last : std::nullopt, colour, query.After, out);
    first = false;
    if (!out) return 1;
    if (follower.Wait(FollowFallback) == TEventLogFollower::TWake::Stop) return 0;
  }
}

int Run(const TEventLogCommand& command, TColour colour, TerminalText::TTextForm form, std::ostream& out) {
  switch (command.Verb) {
    case TEventLogVerb::Help:
      out << EventLogUsage;
      return 0;
    case TEventLogVerb::Query: {
      if (command.Follow) return Follow(command, colour, out);
      auto entries = [&](const std::function<bool(EventLog::TEventRecord&)>& each) {
        EventLog::ForEach(command.Query, each);
      };
      Print(entries, command, command.Last, colour, 0, out);
      return out ? 0 : 1;
    }
    case TEventLogVerb::Sources: {
      // Read whole before anything is printed; each name once, in byte order.
      std::set<std::string> sources;
      EventLog::ForEach({}, [&](EventLog::TEventRecord& record) {
        sources.insert(std::move(record.Source));
        return true;
      });
      for (const auto& source : sources) out << TerminalText::Shown(source, form) << '\n';
      out.flush();
      return out ? 0 : 1;
    }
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

int RunEventLogTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, TColour colour,
                    TerminalText::TTextForm form) {
  try {
    return Run(ParseEventLogCommand(args), colour, form, out);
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

}  // namespace EventLogTool
