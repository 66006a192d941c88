#include "tools/vexnor-eventlog/EventLogCommand.h"

#include <charconv>

#include "platform/runtime/Exception.h"

const char* const EventLogUsage =
    "Usage: vexnor-eventlog query [--source NAME] [--after RECORD] [--json] [--follow]\n"
    "       vexnor-eventlog clear\n"
    "       vexnor-eventlog limit [BYTES]\n"
    "       vexnor-eventlog --help\n"
    "\n"
    "Reads and manages the Application event log (eventlog.db in the platform\n"
    "root: $VEXNOR_ROOT, or /var/lib/vexnor).\n"
    "\n"
    "  query     print the entries, oldest first, one a line\n"
    "    --source NAME   only entries under this source name (exact)\n"
    "    --after RECORD  only entries numbered above RECORD\n"
    "    --json          one JSON object a line; each string byte is the code\n"
    "                    point of the same value (ISO-8859-1)\n"
    "    --follow        keep printing new entries until interrupted\n"
    "  clear     remove every entry (record numbers go on increasing)\n"
    "  limit     print the maximum size in bytes, or set it to BYTES; when full,\n"
    "            the oldest entries are overwritten\n"
    "\n"
    "Exit status: 0 on success, 1 on bad arguments or a store that cannot be used.\n";

namespace {

[[noreturn]] void Bad(const std::string& message) { throw Exception("vexnor-eventlog: " + message); }

std::uint64_t ParseNumber(const std::string& text, const char* what) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    Bad(std::string(what) + " '" + text + "' is not a number");
  return value;
}

}  // namespace

TEventLogCommand ParseEventLogCommand(const std::vector<std::string>& args) {
  TEventLogCommand command;
  for (const auto& arg : args)
    if (arg == "--help" || arg == "-h") return command;
  if (args.empty()) Bad("no command given (try --help)");

  const std::string& verb = args[0];
  if (verb == "query") {
    command.Verb = TEventLogVerb::Query;
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string& arg = args[i];
      auto value = [&](const char* option) -> const std::string& {
        if (i + 1 >= args.size()) Bad(std::string("option '") + option + "' needs a value");
        return args[++i];
      };
      if (arg == "--source")
        command.Query.Source = value("--source");
      else if (arg == "--after")
        command.Query.After = ParseNumber(value("--after"), "record number");
      else if (arg == "--json")
        command.Format = TEventLogFormat::Json;
      else if (arg == "--follow")
        command.Follow = true;
      else if (arg.starts_with("-"))
        Bad("unknown option '" + arg + "'");
      else
        Bad("unexpected argument '" + arg + "'");
    }
  } else if (verb == "clear") {
    command.Verb = TEventLogVerb::Clear;
    if (args.size() > 1) Bad("unexpected argument '" + args[1] + "'");
  } else if (verb == "limit") {
    command.Verb = TEventLogVerb::Limit;
    if (args.size() > 2) Bad("unexpected argument '" + args[2] + "'");
    if (args.size() == 2) {
      std::uint64_t bytes = ParseNumber(args[1], "size");
      if (bytes == 0) Bad("size '" + args[1] + "' must be at least 1 byte");
      command.LimitBytes = bytes;
    }
  } else {
    Bad("unknown command '" + verb + "' (try --help)");
  }
  return command;
}
