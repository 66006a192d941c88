#include "tools/vexnor-eventlog/EventLogTool.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <set>
#include <vector>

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
// A commit's last step, the WAL index in shared memory, makes no file event,
// so the event of its WAL write can wake the follower before the entry is
// there to read. After each such wake it looks again after these pauses
// before it waits for the next change.
constexpr std::chrono::milliseconds SettleLooks[] = {std::chrono::milliseconds(5), std::chrono::milliseconds(50),
                                                     std::chrono::milliseconds(500)};

using EventFormat::TColour;

void PrintOne(const EventLog::TEventRecord& record, const TEventLogCommand& command, TColour colour,
              std::ostream& out) {
  if (command.Format == TEventLogFormat::Json) out << EventFormat::JsonLine(record) << '\n';
  else out << EventFormat::Coloured(EventFormat::TextLine(record, command.Time), record.EventType, colour) << '\n';
}

// Where Print reads the entries from: it hands each one, in the order asked
// for, to its argument.
using TEachRecord = std::function<bool(EventLog::TEventRecord&)>;
using TEntries = std::function<void(EventLog::TQueryOrder, const TEachRecord&)>;

// Prints the entries that pass the command's filter as they are read, with
// `last` only the final ones of them, read from the end (memory and time
// for those alone); returns the newest record number read (or `after`), so
// that following goes on after it.
std::uint64_t Print(const TEntries& entries, const TEventLogCommand& command, std::optional<std::uint64_t> last,
                    TColour colour, std::uint64_t after, std::ostream& out) {
  if (!last) {
    entries(EventLog::TQueryOrder::OldestFirst, [&](EventLog::TEventRecord& record) {
      after = record.Record;
      if (!command.Filter.Matches(record)) return true;
      PrintOne(record, command, colour, out);
      return static_cast<bool>(out);
    });
    out.flush();
    return after;
  }
  std::vector<EventLog::TEventRecord> kept;  // newest first
  entries(EventLog::TQueryOrder::NewestFirst, [&](EventLog::TEventRecord& record) {
    after = std::max(after, record.Record);
    if (kept.size() >= *last) return false;
    if (command.Filter.Matches(record)) kept.push_back(std::move(record));
    return kept.size() < *last;
  });
  for (auto record = kept.rbegin(); record != kept.rend(); ++record) PrintOne(*record, command, colour, out);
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
  std::size_t look = std::size(SettleLooks);  // the next of SettleLooks, none before a change
  for (;;) {
    reader.Refresh();
    if (reader.Generation() != generation) {
      // A store that replaced the one we read numbers its records afresh.
      if (generation != 0) query.After = command.Query.After;
      generation = reader.Generation();
    }
    auto entries = [&](EventLog::TQueryOrder order, const TEachRecord& each) {
      EventLog::TQuery ordered = query;
      ordered.Order = order;
      reader.ForEach(ordered, each);
    };
    query.After = Print(entries, command, first ? command.Last : std::nullopt, colour, query.After, out);
    first = false;
    if (!out) return 1;
    // Replaced while it was read (the reader then hands nothing after the
    // old store's numbers): the new one is read from its start at once.
    if (reader.Generation() != generation) continue;
    const auto wait = look < std::size(SettleLooks) ? SettleLooks[look++] : std::chrono::milliseconds(FollowFallback);
    const auto wake = follower.Wait(wait);
    if (wake == TEventLogFollower::TWake::Stop) return 0;
    if (wake == TEventLogFollower::TWake::Changed) look = 0;
  }
}

int Run(const TEventLogCommand& command, TColour colour, TerminalText::TTextForm form, std::ostream& out) {
  switch (command.Verb) {
    case TEventLogVerb::Help: out << EventLogUsage; return 0;
    case TEventLogVerb::Query: {
      if (command.Follow) return Follow(command, colour, out);
      auto entries = [&](EventLog::TQueryOrder order, const TEachRecord& each) {
        EventLog::TQuery ordered = command.Query;
        ordered.Order = order;
        EventLog::ForEach(ordered, each);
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
    case TEventLogVerb::Clear: EventLog::Clear(); return 0;
    case TEventLogVerb::Upgrade:
      switch (EventLog::Upgrade()) {
        case EventLog::TUpgrade::NoLog: out << "There is no event log to upgrade.\n"; break;
        case EventLog::TUpgrade::AlreadyCurrent: out << "The event log is of this version already.\n"; break;
        case EventLog::TUpgrade::Upgraded: out << "The event log was upgraded to this version.\n"; break;
      }
      out.flush();
      return out ? 0 : 1;
    case TEventLogVerb::Limit: {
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
