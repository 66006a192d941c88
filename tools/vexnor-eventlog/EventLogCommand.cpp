/*
 * Turns the argument list into one TEventLogCommand and carries nothing out. A request for help is
 * looked for first, then the first argument picks the verb, and each verb checks the arguments
 * left to it. Errors leave through Bad as an Exception, so a caller never gets a half-parsed
 * command. Time bounds are held twice, as text in the filter and as milliseconds in the query, and
 * the second is derived from the first once all options are read.
 */
#include "tools/vexnor-eventlog/EventLogCommand.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "platform/runtime/AsciiText.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/NumberParse.h"
#include "tools/vexnor-eventlog/EventTime.h"

namespace EventLogTool {

// The verbs and options described here are matched by hand in ParseEventLogCommand, so a change to
// one needs the same change in the other.
const char* const EventLogUsage =
    "Usage: vexnor-eventlog query [--source NAME] [--after RECORD] [--json] [--utc]\n"
    "                             [--follow] [-n N] [--since TIME] [--until TIME]\n"
    "                             [--type TYPE]...\n"
    "       vexnor-eventlog -f [OPTION]...\n"
    "       vexnor-eventlog sources\n"
    "       vexnor-eventlog clear\n"
    "       vexnor-eventlog limit [SIZE]\n"
    "       vexnor-eventlog upgrade\n"
    "       vexnor-eventlog --help\n"
    "\n"
    "Reads and manages the Application event log (eventlog.db in the platform\n"
    "root: $VEXNOR_ROOT, or /var/lib/vexnor).\n"
    "\n"
    "  query     print the entries, oldest first, one a line, their times in local\n"
    "            time with the offset from UTC (2026-12-18T09:00:00.123+01:00)\n"
    "    --source NAME   only entries under this source name (exact)\n"
    "    --after RECORD  only entries numbered above RECORD\n"
    "    --json          one JSON object a line, times in UTC; each string byte is\n"
    "                    the code point of the same value (ISO-8859-1)\n"
    "    --utc           times in UTC, as stored (2026-12-18T08:00:00.123Z)\n"
    "    --follow, -f    keep printing new entries until interrupted\n"
    "    -n, --lines N   only the last N entries (with --follow: then every new one)\n"
    "    --since TIME    only entries written at TIME or later\n"
    "    --until TIME    only entries written at TIME or earlier; TIME is ISO 8601\n"
    "                    (2026-12-18, \"2026-12-18 08:00\", 2026-12-18T08:00:00Z, local\n"
    "                    time without a zone), a time of today in local time\n"
    "                    (08:00, 08:00:30), or relative (-1h, -30min, -2d, today,\n"
    "                    yesterday)\n"
    "    --type TYPE     only entries of TYPE: error, warning or information; may be\n"
    "                    given more than once\n"
    "  -f        query --follow, with the query's options after it\n"
    "  sources   print the source names the entries are under, one a line\n"
    "  clear     remove every entry (record numbers go on increasing)\n"
    "  limit     print the maximum size in bytes, or set it to SIZE: bytes, or\n"
    "            kibibytes or mebibytes with K or M (512K, 10M); when full, the\n"
    "            oldest entries are overwritten\n"
    "  upgrade   bring a log made by an older version to this one (adds the index\n"
    "            that --since and --until read by); writers wait while it runs, so\n"
    "            run it while no service writes (the package does, when upgraded)\n"
    "\n"
    "On a terminal, errors are shown in red and warnings in yellow, unless NO_COLOR\n"
    "is set.\n"
    "\n"
    "Exit status: 0 on success, 1 on bad arguments or a store that cannot be used.\n";

namespace {

// Never returns, which the callers rely on: ParseNumber reads its optional straight after the
// check, and ParseSize multiplies straight after its own.
[[noreturn]] void Bad(const std::string& message) { throw Exception("vexnor-eventlog: " + message); }

// `text` as a number; a failure names `what` and `given`, the argument as typed.
std::uint64_t ParseNumber(const std::string& text, const char* what, const std::string& given) {
  const std::optional<std::uint64_t> value = Platform::ParseDecimal(text);
  if (!value) Bad(std::string(what) + " '" + given + "' is not a number");
  return *value;
}

std::uint64_t ParseNumber(const std::string& text, const char* what) { return ParseNumber(text, what, text); }

// A size in bytes, or with K or M (either case) in KiB or MiB.
std::uint64_t ParseSize(const std::string& text) {
  // "10M" becomes the digits "10" and the unit 1048576, which gives 10485760. The original text is
  // kept for the messages, so that they show the suffix as typed.
  std::string digits = text;
  std::uint64_t unit = 1;
  if (!digits.empty()) {
    const char last = Platform::LowerAscii(digits.back());
    if (last == 'k') unit = 1024;
    if (last == 'm') unit = 1024 * 1024;
    if (unit != 1) digits.pop_back();
  }
  const std::uint64_t count = ParseNumber(digits, "size", text);
  // Dividing the maximum avoids overflow in the test itself: 17592186044415M still fits in 64
  // bits, while 17592186044416M would be exactly 2^64 and is refused.
  if (count > std::numeric_limits<std::uint64_t>::max() / unit) Bad("size '" + text + "' is too large");
  return count * unit;
}

}  // namespace

TEventLogCommand ParseEventLogCommand(const std::vector<std::string>& args, std::chrono::system_clock::time_point now) {
  TEventLogCommand command;
  // Help wins wherever it stands, even behind an unknown verb or option. The command returned is
  // untouched, and its default verb is Help.
  for (const auto& arg : args)
    if (arg == "--help" || arg == "-h") return command;
  // Must come before args[0] is read below.
  if (args.empty()) Bad("no command given (try --help)");

  const std::string& verb = args[0];
  // "-f" stands for "query --follow": it is the query's first option then.
  if (verb == "query" || verb == "-f") {
    command.Verb = TEventLogVerb::Query;
    // For "-f --json" the loop starts at 0, so "-f" itself is parsed as an option and sets Follow.
    // For "query" it starts at 1, past the verb.
    for (std::size_t i = verb == "-f" ? 0 : 1; i < args.size(); ++i) {
      const std::string& arg = args[i];
      // Takes the argument after the current option and moves i onto it, so that the loop does not
      // parse it again as an option. A value may begin with a dash, which "--since -1h" needs.
      auto value = [&](const char* option) -> const std::string& {
        // For "query --source" i is 1 and there are 2 arguments, so this throws instead of reading
        // past the end.
        if (i + 1 >= args.size()) Bad(std::string("option '") + option + "' needs a value");
        return args[++i];
      };
      // value() moves i, so it may be called only in the branch that matched. A repeated option
      // with a value replaces the earlier one, except --type, which adds to the list. The test for
      // a leading dash has to stay behind the known options, or it would refuse them all.
      if (arg == "--source") command.Query.Source = value("--source");
      else if (arg == "--after") command.Query.After = ParseNumber(value("--after"), "record number");
      else if (arg == "--json") command.Format = TEventLogFormat::Json;
      else if (arg == "--utc") command.Time = EventFormat::TShownTime::Utc;
      else if (arg == "--follow" || arg == "-f") command.Follow = true;
      else if (arg == "-n" || arg == "--lines") command.Last = ParseNumber(value(arg.c_str()), "count");
      else if (arg == "--since") command.Filter.Since = EventTime::Parse(value("--since"), now);
      else if (arg == "--until") command.Filter.Until = EventTime::Parse(value("--until"), now);
      else if (arg == "--type") command.Filter.Types.push_back(ParseEventType(value("--type")));
      else if (arg.starts_with("-")) Bad("unknown option '" + arg + "'");
      else Bad("unexpected argument '" + arg + "'");
    }
    // The reader reads only the records of the time window; the filter
    // still checks each entry it is handed.
    if (command.Filter.Since) command.Query.WrittenFrom = EventTime::StoredMillis(*command.Filter.Since);
    // Done after the loop, so that with a repeated bound the query and the filter both use the
    // last one given.
    if (command.Filter.Until) command.Query.WrittenTo = EventTime::StoredMillis(*command.Filter.Until);
  } else if (verb == "sources") {
    command.Verb = TEventLogVerb::Sources;
    if (args.size() > 1) Bad("unexpected argument '" + args[1] + "'");
  } else if (verb == "clear") {
    command.Verb = TEventLogVerb::Clear;
    if (args.size() > 1) Bad("unexpected argument '" + args[1] + "'");
  } else if (verb == "upgrade") {
    command.Verb = TEventLogVerb::Upgrade;
    if (args.size() > 1) Bad("unexpected argument '" + args[1] + "'");
  } else if (verb == "limit") {
    command.Verb = TEventLogVerb::Limit;
    // One argument after the verb is allowed here, so args[2] is the first one too many.
    if (args.size() > 2) Bad("unexpected argument '" + args[2] + "'");
    if (args.size() == 2) {
      std::uint64_t bytes = ParseSize(args[1]);
      // Tested after the unit is applied, so "0K" is refused like "0". Without a size LimitBytes
      // stays empty, which is how printing the limit differs from setting it.
      if (bytes == 0) Bad("size '" + args[1] + "' must be at least 1 byte");
      command.LimitBytes = bytes;
    }
  } else {
    Bad("unknown command '" + verb + "' (try --help)");
  }
  return command;
}

}  // namespace EventLogTool
