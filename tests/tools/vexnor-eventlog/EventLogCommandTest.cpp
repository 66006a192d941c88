/*
 * Tests the step from command line words to a TEventLogCommand, without running a command or
 * opening a log. Good command lines are a table of parameters whose expected fields are compared
 * one by one with the parsed result; bad ones are a second table of exact error messages. The good
 * cases are parsed against a fixed Now, so relative times such as -1h have one right answer. Both
 * tables leave out the program name: the first word is the verb, or an option that stands in for
 * one.
 */
#include "tools/vexnor-eventlog/EventLogCommand.h"

#include <gtest/gtest.h>

#include "platform/eventlog/EventLog.h"
#include "platform/runtime/Exception.h"
#include "tests/support/Throws.h"

namespace {

// One command line and the whole command it must give. Parses compares these fields even where a
// case is about just one of them, so an option that disturbs another field shows up. The members
// after Limit have defaults, which lets a case stop early in its initialiser; a new member belongs
// at the end with a default, or the positional values of the cases shift.
struct TGoodCase {
  const char* Name;
  std::vector<std::string> Args;
  EventLogTool::TEventLogVerb Verb;
  // An empty source is not the same as none: --source with an empty string must arrive as an empty
  // string, not as nullopt.
  std::optional<std::string> Source;
  // 0 stands for no --after. Nothing is lost by that, as the tests number entries from 1.
  std::uint64_t After;
  EventLogTool::TEventLogFormat Format;
  bool Follow;
  // Tells the two uses of limit apart: nullopt shows the current size, a value sets it. The value
  // is in bytes, after any K or M has been multiplied out.
  std::optional<std::uint64_t> Limit;
  std::optional<std::uint64_t> Last = std::nullopt;
  // Holds the normalised time, not the word typed. A time given without milliseconds gains .000,
  // so it has the same form as the TimeWritten of an entry.
  std::optional<std::string> Since = std::nullopt;
  std::optional<std::string> Until = std::nullopt;
  // Kept in the order given on the command line, since the vectors are compared element by
  // element. An empty list means that no --type was given.
  std::vector<WORD> Types = {};
  EventFormat::TShownTime Time = EventFormat::TShownTime::Local;
};

// Names the case in a failure message in place of a dump of the struct.
void PrintTo(const TGoodCase& c, std::ostream* out) { *out << c.Name; }

class EventLogCommandTest : public ::testing::TestWithParam<TGoodCase> {};

// Relative times count from here: 2026-12-18T10:30:00Z.
const auto Now = std::chrono::system_clock::time_point(std::chrono::seconds(1797552000 + 10 * 3600 + 30 * 60));

TEST_P(EventLogCommandTest, Parses) {
  const auto& c = GetParam();
  // With Now at 10:30 UTC, --until -1h must give 2026-12-18T09:30:00.000Z. Without a fixed clock
  // this value would change from run to run.
  EventLogTool::TEventLogCommand command = EventLogTool::ParseEventLogCommand(c.Args, Now);
  EXPECT_EQ(command.Verb, c.Verb);
  EXPECT_EQ(command.Query.Source, c.Source);
  EXPECT_EQ(command.Query.After, c.After);
  EXPECT_EQ(command.Format, c.Format);
  EXPECT_EQ(command.Follow, c.Follow);
  EXPECT_EQ(command.LimitBytes, c.Limit);
  EXPECT_EQ(command.Last, c.Last);
  EXPECT_EQ(command.Filter.Since, c.Since);
  EXPECT_EQ(command.Filter.Until, c.Until);
  EXPECT_EQ(command.Filter.Types, c.Types);
  EXPECT_EQ(command.Time, c.Time);
}

// Short names that keep the rows of the table below readable.
constexpr auto Text = EventLogTool::TEventLogFormat::Text;
constexpr auto Json = EventLogTool::TEventLogFormat::Json;

// K and M are powers of 1024 in either letter case: 10M is 10 * 1048576 = 10485760. The largest M
// value, 17592186044415, is 2^44 - 1; times 2^20 it gives 2^64 - 2^20, which still fits in 64
// bits. A leading -f stands for query --follow and takes further query options after it. Help wins
// over a verb that came before it. The last argument names the tests after the cases, so a Name
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EventLogCommandGood, EventLogCommandTest,
    ::testing::Values(
        TGoodCase{"Query", {"query"}, EventLogTool::TEventLogVerb::Query, std::nullopt, 0, Text, false, std::nullopt},
        TGoodCase{"EveryOption",
                  {"query", "--source", "Vexnor Cron", "--after", "12", "--json", "--follow"},
                  EventLogTool::TEventLogVerb::Query,
                  "Vexnor Cron",
                  12,
                  Json,
                  true,
                  std::nullopt},
        TGoodCase{"EmptySource",
                  {"query", "--json", "--source", ""},
                  EventLogTool::TEventLogVerb::Query,
                  "",
                  0,
                  Json,
                  false,
                  std::nullopt},
        TGoodCase{"LargestAfter",
                  {"query", "--after", "18446744073709551615"},
                  EventLogTool::TEventLogVerb::Query,
                  std::nullopt,
                  UINT64_MAX,
                  Text,
                  false,
                  std::nullopt},
        TGoodCase{"Clear", {"clear"}, EventLogTool::TEventLogVerb::Clear, std::nullopt, 0, Text, false, std::nullopt},
        TGoodCase{
            "LimitShown", {"limit"}, EventLogTool::TEventLogVerb::Limit, std::nullopt, 0, Text, false, std::nullopt},
        TGoodCase{
            "LimitSet", {"limit", "65536"}, EventLogTool::TEventLogVerb::Limit, std::nullopt, 0, Text, false, 65536},
        TGoodCase{"ShortFollow",
                  {"query", "-f"},
                  EventLogTool::TEventLogVerb::Query,
                  std::nullopt,
                  0,
                  Text,
                  true,
                  std::nullopt},
        TGoodCase{"Last",
                  {"query", "-n", "20"},
                  EventLogTool::TEventLogVerb::Query,
                  std::nullopt,
                  0,
                  Text,
                  false,
                  std::nullopt,
                  20},
        TGoodCase{"LastNone",
                  {"query", "--lines", "0", "-f"},
                  EventLogTool::TEventLogVerb::Query,
                  std::nullopt,
                  0,
                  Text,
                  true,
                  std::nullopt,
                  0},
        TGoodCase{"Window",
                  {"query", "--since", "2026-12-18T08:00:00Z", "--until", "-1h"},
                  EventLogTool::TEventLogVerb::Query,
                  std::nullopt,
                  0,
                  Text,
                  false,
                  std::nullopt,
                  std::nullopt,
                  "2026-12-18T08:00:00.000Z",
                  "2026-12-18T09:30:00.000Z"},
        TGoodCase{"Types",
                  {"query", "--type", "error", "--type", "warning", "--json"},
                  EventLogTool::TEventLogVerb::Query,
                  std::nullopt,
                  0,
                  Json,
                  false,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  {EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE}},
        TGoodCase{"OldAndNew",
                  {"query", "--source", "Vexnor Cron", "--after", "3", "-n", "2", "--type", "information"},
                  EventLogTool::TEventLogVerb::Query,
                  "Vexnor Cron",
                  3,
                  Text,
                  false,
                  std::nullopt,
                  2,
                  std::nullopt,
                  std::nullopt,
                  {EVENTLOG_INFORMATION_TYPE}},
        TGoodCase{"Utc",
                  {"query", "--utc", "-f"},
                  EventLogTool::TEventLogVerb::Query,
                  std::nullopt,
                  0,
                  Text,
                  true,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  {},
                  EventFormat::TShownTime::Utc},
        TGoodCase{"DashFAlone", {"-f"}, EventLogTool::TEventLogVerb::Query, std::nullopt, 0, Text, true, std::nullopt},
        TGoodCase{"DashFWithOptions",
                  {"-f", "--source", "Vexnor Cron", "-n", "3", "--json"},
                  EventLogTool::TEventLogVerb::Query,
                  "Vexnor Cron",
                  0,
                  Json,
                  true,
                  std::nullopt,
                  3},
        TGoodCase{
            "Sources", {"sources"}, EventLogTool::TEventLogVerb::Sources, std::nullopt, 0, Text, false, std::nullopt},
        TGoodCase{"LimitMebibytes",
                  {"limit", "10M"},
                  EventLogTool::TEventLogVerb::Limit,
                  std::nullopt,
                  0,
                  Text,
                  false,
                  10485760},
        TGoodCase{"LimitKibibytes",
                  {"limit", "512K"},
                  EventLogTool::TEventLogVerb::Limit,
                  std::nullopt,
                  0,
                  Text,
                  false,
                  524288},
        TGoodCase{
            "LimitLowerCase", {"limit", "1k"}, EventLogTool::TEventLogVerb::Limit, std::nullopt, 0, Text, false, 1024},
        TGoodCase{"LimitLargestMebibytes",
                  {"limit", "17592186044415M"},
                  EventLogTool::TEventLogVerb::Limit,
                  std::nullopt,
                  0,
                  Text,
                  false,
                  17592186044415ull * 1048576},
        TGoodCase{"Help", {"--help"}, EventLogTool::TEventLogVerb::Help, std::nullopt, 0, Text, false, std::nullopt},
        TGoodCase{"HelpAfterVerb",
                  {"query", "-h"},
                  EventLogTool::TEventLogVerb::Help,
                  std::nullopt,
                  0,
                  Text,
                  false,
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.Name); });

// A value may start with a dash: after --after, the word -1 is read as the value and refused as a
// number, not taken for an option. A number too large for 64 bits is reported as not a number, but
// a size whose digits fit and whose product does not is too large: 17592186044416M is 2^44 * 2^20
// = 2^64, one step past the largest good case, and 18014398509481984K is 2^54 * 2^10, the same.
// After a leading -f the word clear is an unexpected argument, so it can never empty the log.
TEST(EventLogCommandBadTest, NamesTheBadArgument) {
  struct {
    std::vector<std::string> Args;
    // The full text of the exception, tool name included.
    const char* Message;
  } cases[] = {
      {{}, "vexnor-eventlog: no command given (try --help)"},
      {{"show"}, "vexnor-eventlog: unknown command 'show' (try --help)"},
      {{"query", "--tail"}, "vexnor-eventlog: unknown option '--tail'"},
      {{"query", "extra"}, "vexnor-eventlog: unexpected argument 'extra'"},
      {{"query", "--source"}, "vexnor-eventlog: option '--source' needs a value"},
      {{"query", "--after"}, "vexnor-eventlog: option '--after' needs a value"},
      {{"query", "--after", "-1"}, "vexnor-eventlog: record number '-1' is not a number"},
      {{"query", "--after", "12x"}, "vexnor-eventlog: record number '12x' is not a number"},
      {{"query", "--after", "+12"}, "vexnor-eventlog: record number '+12' is not a number"},
      {{"query", "--after", " 12"}, "vexnor-eventlog: record number ' 12' is not a number"},
      {{"query", "--after", "0x10"}, "vexnor-eventlog: record number '0x10' is not a number"},
      {{"query", "--after", "99999999999999999999"},
       "vexnor-eventlog: record number '99999999999999999999' is not a number"},
      {{"query", "-n"}, "vexnor-eventlog: option '-n' needs a value"},
      {{"query", "--lines", "ten"}, "vexnor-eventlog: count 'ten' is not a number"},
      {{"query", "-n", "-1"}, "vexnor-eventlog: count '-1' is not a number"},
      {{"query", "--since"}, "vexnor-eventlog: option '--since' needs a value"},
      {{"query", "--until", "soon"},
       "vexnor-eventlog: time 'soon' is neither ISO 8601 (2026-12-18, 2026-12-18T08:00:00, with Z or +01:00),"
       " a time of today (08:00, 08:00:30) nor relative (-1h, -30min, yesterday)"},
      {{"query", "--type"}, "vexnor-eventlog: option '--type' needs a value"},
      {{"sources", "Vexnor Cron"}, "vexnor-eventlog: unexpected argument 'Vexnor Cron'"},
      {{"-f", "clear"}, "vexnor-eventlog: unexpected argument 'clear'"},
      {{"limit", "10G"}, "vexnor-eventlog: size '10G' is not a number"},
      {{"limit", "M"}, "vexnor-eventlog: size 'M' is not a number"},
      {{"limit", "10MB"}, "vexnor-eventlog: size '10MB' is not a number"},
      {{"limit", "-1K"}, "vexnor-eventlog: size '-1K' is not a number"},
      {{"limit", "0K"}, "vexnor-eventlog: size '0K' must be at least 1 byte"},
      {{"limit", "17592186044416M"}, "vexnor-eventlog: size '17592186044416M' is too large"},
      {{"limit", "18014398509481984K"}, "vexnor-eventlog: size '18014398509481984K' is too large"},
      {{"query", "--type", "fatal"}, "vexnor-eventlog: unknown type 'fatal' (error, warning or information)"},
      {{"query", "-F"}, "vexnor-eventlog: unknown option '-F'"},
      {{"clear", "now"}, "vexnor-eventlog: unexpected argument 'now'"},
      {{"limit", "0"}, "vexnor-eventlog: size '0' must be at least 1 byte"},
      {{"limit", "20MiB"}, "vexnor-eventlog: size '20MiB' is not a number"},
      {{"limit", "1", "2"}, "vexnor-eventlog: unexpected argument '2'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    // Parsed without Now, since no row has a relative time that would be resolved. The argument
    // list is in the trace because several rows differ by one word only.
    TestSupport::ExpectThrowsMessage<Exception>([&] { EventLogTool::ParseEventLogCommand(c.Args); }, c.Message);
  }
}

}  // namespace
