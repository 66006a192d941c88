/*
 * Feeds argument lists to ParseEventLogCommand and checks both outcomes: an accepted list must
 * give the expected verb, filter, format, follow flag and size limit, and a refused one must throw
 * Exception with an exact message. The lists begin at the verb, with no program name in front.
 * Accepted lists are rows of a parameterized suite, each run as its own named test, while the
 * refused ones share one loop.
 */
#include "tools/vexnor-eventlog/EventLogCommand.h"

#include <gtest/gtest.h>

#include "platform/runtime/Exception.h"

namespace {

struct TGoodCase {
  const char* Name;
  std::vector<std::string> Args;
  TEventLogVerb Verb;
  // An unset source and an empty one are different results: the EmptySource row passes "" and
  // expects a set but empty string.
  std::optional<std::string> Source;
  std::uint64_t After;
  TEventLogFormat Format;
  bool Follow;
  // Stays unset for a bare `limit`, which is how showing the size is told from setting it.
  std::optional<std::uint64_t> Limit;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const TGoodCase& c, std::ostream* out) { *out << c.Name; }

class EventLogCommandTest : public ::testing::TestWithParam<TGoodCase> {};

TEST_P(EventLogCommandTest, Parses) {
  const auto& c = GetParam();
  TEventLogCommand command = ParseEventLogCommand(c.Args);
  EXPECT_EQ(command.Verb, c.Verb);
  EXPECT_EQ(command.Query.Source, c.Source);
  EXPECT_EQ(command.Query.After, c.After);
  EXPECT_EQ(command.Format, c.Format);
  EXPECT_EQ(command.Follow, c.Follow);
  EXPECT_EQ(command.LimitBytes, c.Limit);
}

constexpr auto Text = TEventLogFormat::Text;
constexpr auto Json = TEventLogFormat::Json;

// The last argument turns Name into the test's suffix, so names must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    EventLogCommandGood, EventLogCommandTest,
    ::testing::Values(
        TGoodCase{"Query", {"query"}, TEventLogVerb::Query, std::nullopt, 0, Text, false, std::nullopt},
        TGoodCase{"EveryOption", {"query", "--source", "Vexnor Cron", "--after", "12", "--json", "--follow"},
                  TEventLogVerb::Query, "Vexnor Cron", 12, Json, true, std::nullopt},
        TGoodCase{"EmptySource", {"query", "--json", "--source", ""}, TEventLogVerb::Query, "", 0, Json, false, std::nullopt},
        TGoodCase{"LargestAfter", {"query", "--after", "18446744073709551615"}, TEventLogVerb::Query, std::nullopt,
                  UINT64_MAX, Text, false, std::nullopt},
        TGoodCase{"Clear", {"clear"}, TEventLogVerb::Clear, std::nullopt, 0, Text, false, std::nullopt},
        TGoodCase{"LimitShown", {"limit"}, TEventLogVerb::Limit, std::nullopt, 0, Text, false, std::nullopt},
        TGoodCase{"LimitSet", {"limit", "65536"}, TEventLogVerb::Limit, std::nullopt, 0, Text, false, 65536},
        TGoodCase{"Help", {"--help"}, TEventLogVerb::Help, std::nullopt, 0, Text, false, std::nullopt},
        TGoodCase{"HelpAfterVerb", {"query", "-h"}, TEventLogVerb::Help, std::nullopt, 0, Text, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(EventLogCommandBadTest, NamesTheBadArgument) {
  // Out of range counts as not a number: 99999999999999999999 is above the largest 64-bit value,
  // 18446744073709551615, which the LargestAfter row accepts.
  struct {
    std::vector<std::string> Args;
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
      {{"query", "--after", "99999999999999999999"}, "vexnor-eventlog: record number '99999999999999999999' is not a number"},
      {{"clear", "now"}, "vexnor-eventlog: unexpected argument 'now'"},
      {{"limit", "0"}, "vexnor-eventlog: size '0' must be at least 1 byte"},
      {{"limit", "20M"}, "vexnor-eventlog: size '20M' is not a number"},
      {{"limit", "1", "2"}, "vexnor-eventlog: unexpected argument '2'"},
  };
  for (const auto& c : cases) {
    try {
      ParseEventLogCommand(c.Args);
      // Reached only when nothing was thrown; the failure is not fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << "accepted: " << c.Message;
    } catch (const Exception& failure) {
      EXPECT_EQ(failure.Message(), c.Message);
    }
  }
}

}  // namespace
