// Black-box runs of the real vexnor-eventlog in a fresh platform root.
#include "tools/vexnor-eventlog/EventLogTool.h"

#include <signal.h>
#include <sqlite3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "platform/eventlog/EventLogReader.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EventLogTesting.h"
#include "tests/support/Process.h"
#include "tests/support/TempRoot.h"
#include "tools/vexnor-eventlog/EventTime.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::TRunResult;
using TestSupport::WriteEntry;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

fs::path Tool() { return TestSupport::BuiltProgram("tools/vexnor-eventlog/vexnor-eventlog"); }

TRunResult RunTool(const std::vector<std::string>& args) { return TestSupport::Run(Tool(), args); }

// Splits at newlines. A closing newline adds no empty last line, and empty text gives no lines at
// all. A missing closing newline therefore goes unnoticed here; tests that care compare the whole
// output instead.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---------------------------------------------------------------------------
// Just enough JSON to read the tool's lines back: objects, arrays, strings
// and unsigned numbers. Strings come back as bytes, one per code point, and
// a code point above 0xFF fails the parse.

struct TJsonMember;

// Kind says which of the other members holds the value; the rest stay empty. Items and Members may
// be vectors of types still incomplete at this point, which std::vector allows since C++17.
struct TJson {
  enum class TKind { Number, String, Array, Object } Kind = TKind::Number;
  std::uint64_t Number = 0;
  std::string String;
  std::vector<TJson> Items;
  // A vector and not a map, so the tests can check the order of the keys, and a repeated key would
  // show up as an extra member.
  std::vector<TJsonMember> Members;  // in their order
};

// A plain struct rather than std::pair, which may not hold the still
// incomplete TJson.
struct TJsonMember {
  std::string Name;
  TJson Value;
};

// A recursive descent parser over one line. FAt is the position of the next unread byte, and each
// parsing step leaves it just behind what it has read. White space between tokens is not skipped,
// so the tool's output must be compact to parse. The text is only viewed, so it must outlive the
// parser, and one parser reads one text.
class TJsonParser {
public:
  explicit TJsonParser(std::string_view text) : FText(text) {}

  // Parse stops after the first complete value, so what is left over must be checked here: {}x
  // would pass otherwise.
  TJson ParseWhole() {
    TJson value = Parse();
    if (FAt != FText.size()) throw std::runtime_error("trailing text");
    return value;
  }

private:
  // Throws at the end of the text, so the endless loops below stop on a line that was cut short.
  char Peek() const {
    if (FAt >= FText.size()) throw std::runtime_error("unexpected end");
    return FText[FAt];
  }
  void Expect(char c) {
    if (Peek() != c) throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(FAt));
    ++FAt;
  }

  TJson Parse() {
    TJson value;
    char c = Peek();
    if (c == '{') {
      value.Kind = TJson::TKind::Object;
      ++FAt;
      // The comma steps over the closing brace before the value is returned. The empty object
      // needs its own exit, because the loop starts by demanding a key.
      if (Peek() == '}') return ++FAt, value;
      for (;;) {
        std::string key = ParseString();
        Expect(':');
        value.Members.push_back({key, Parse()});
        // After a comma the loop goes back to ParseString, so a trailing comma fails: the closing
        // brace is not the quote that a key must start with.
        if (Peek() == ',') {
          ++FAt;
          continue;
        }
        Expect('}');
        return value;
      }
    }
    if (c == '[') {
      value.Kind = TJson::TKind::Array;
      ++FAt;
      if (Peek() == ']') return ++FAt, value;
      for (;;) {
        // Parse calls itself for the elements, so arrays and objects may nest. A comma followed by
        // the closing bracket fails there as an unexpected character.
        value.Items.push_back(Parse());
        if (Peek() == ',') {
          ++FAt;
          continue;
        }
        Expect(']');
        return value;
      }
    }
    if (c == '"') {
      value.Kind = TJson::TKind::String;
      value.String = ParseString();
      return value;
    }
    // Only unsigned whole numbers pass: a minus sign is refused here, and in 1.5 reading stops at
    // the point, which the caller then does not accept. Digits build up from the left: 42 is 4,
    // then 4 * 10 + 2.
    if (c < '0' || c > '9') throw std::runtime_error("unexpected character");
    while (FAt < FText.size() && FText[FAt] >= '0' && FText[FAt] <= '9')
      value.Number = value.Number * 10 + static_cast<std::uint64_t>(FText[FAt++] - '0');
    return value;
  }

  // UTF-8 in, one byte per code point out.
  std::string ParseString() {
    Expect('"');
    std::string bytes;
    for (;;) {
      // Where char is signed, a byte from 0x80 up would be negative and fall under the control
      // character test below.
      auto c = static_cast<unsigned char>(Peek());
      ++FAt;
      if (c == '"') return bytes;
      // JSON requires these to be escaped, so a control byte that the tool let through raw fails
      // the test here.
      if (c < 0x20) throw std::runtime_error("raw control character in a string");
      std::uint32_t point = c;
      if (c == '\\') {
        char e = Peek();
        ++FAt;
        switch (e) {
          case '"': point = '"'; break;
          case '\\': point = '\\'; break;
          case '/': point = '/'; break;
          case 'b': point = '\b'; break;
          case 'f': point = '\f'; break;
          case 'n': point = '\n'; break;
          case 'r': point = '\r'; break;
          case 't': point = '\t'; break;
          case 'u':
            // Checked before substr, which would otherwise hand over fewer than four digits
            // without complaint.
            if (FAt + 4 > FText.size()) throw std::runtime_error("short \\u");
            point = static_cast<std::uint32_t>(std::stoul(std::string(FText.substr(FAt, 4)), nullptr, 16));
            FAt += 4;
            break;
          default: throw std::runtime_error("bad escape");
        }
      } else if (c >= 0x80) {
        // Only a two-byte sequence can give a code point from 0x80 to 0xFF. Longer ones are
        // refused by their first byte, and so is a continuation byte with no lead.
        if ((c & 0xE0) != 0xC0) throw std::runtime_error("code point above 0xFF");
        auto next = static_cast<unsigned char>(Peek());
        ++FAt;
        if ((next & 0xC0) != 0x80) throw std::runtime_error("bad UTF-8");
        // Five bits from the first byte and six from the second: C3 A9 gives (3 << 6) | 0x29 =
        // 0xE9.
        point = ((c & 0x1Fu) << 6) | (next & 0x3Fu);
        // C1 81 would give 0x41, an A, which has to be written as one byte.
        if (point < 0x80) throw std::runtime_error("overlong UTF-8");
      }
      if (point > 0xFF) throw std::runtime_error("code point above 0xFF");
      bytes += static_cast<char>(point);
    }
  }

  std::string_view FText;
  std::size_t FAt = 0;
};

// GoogleTest builds a new fixture object for each test, and with it a new root. The tests rely on
// that when they expect their first entry to have record number 1.
class EventLogToolTest : public ::testing::Test {
protected:
  TestSupport::TTempRoot Root;
};

TEST_F(EventLogToolTest, JsonCarriesEveryByteExactly) {
  const std::string bytes = TestSupport::AllBytes();
  ASSERT_NE(WriteEntry("Vexnor Cron", "Service started"), 0);
  ASSERT_NE(WriteEntry("Vexnor Cron", bytes), 0);

  auto result = RunTool({"query", "--json"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  auto lines = Lines(result.Out);
  ASSERT_EQ(lines.size(), 2u);
  // The first line is matched as raw text, which fixes its exact form. The second is parsed, which
  // proves that the bytes can be recovered from it.
  EXPECT_THAT(lines[0], ::testing::MatchesRegex(
                            R"(\{"record":1,"time":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z",)"
                            R"("source":"Vexnor Cron","type":4,"category":0,"event_id":0,)"
                            R"("strings":\["Service started"\],"data_size":0\})"));

  TJson entry = TJsonParser(lines[1]).ParseWhole();
  std::vector<std::string> keys;
  for (const auto& [key, value] : entry.Members) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("record", "time", "source", "type", "category", "event_id", "strings", "data_size"));
  EXPECT_EQ(entry.Members[0].Value.Number, 2u);
  EXPECT_EQ(entry.Members[2].Value.String, "Vexnor Cron");
  EXPECT_EQ(entry.Members[3].Value.Number, 4u);
  const TJson& strings = entry.Members[6].Value;
  ASSERT_EQ(strings.Items.size(), 1u);
  // Compared inside EXPECT_TRUE, so a failure does not print the binary string.
  EXPECT_TRUE(strings.Items[0].String == bytes) << "bytes differ";
}

TEST_F(EventLogToolTest, PlainTextEscapesWhatCouldDriveTheTerminal) {
  // Holds colour sequences, a line break, a tab, DEL, a byte above 0x7F and a backslash. The
  // output must still be two lines for two entries.
  ASSERT_NE(WriteEntry("Vexnor Cron", "http://a.test/cron.php<p>\x1b[31mred\x1b[0m</p>\r\nnext\tline\x7f\xff\\"), 0);
  ASSERT_NE(WriteEntry("Vexnor_Cron", EVENTLOG_ERROR_TYPE, "Service failed on start: boom"), 0);

  auto result = RunTool({"query"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  auto lines = Lines(result.Out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex(R"(1 [0-9T:.-]+[+-][0-9]{2}:[0-9]{2} Information Vexnor Cron: .*)"));
  EXPECT_THAT(lines[0],
              ::testing::EndsWith(R"(: http://a.test/cron.php<p>\x1b[31mred\x1b[0m</p>\r\nnext\tline\x7f\xff\\)"));
  EXPECT_THAT(lines[1], ::testing::MatchesRegex(
                            R"(2 [0-9T:.-]+[+-][0-9]{2}:[0-9]{2} Error Vexnor_Cron: Service failed on start: boom)"));
  // The line ends are the only control bytes allowed in the whole output. The cast makes a byte
  // such as 0xFF count as 255 and not as a negative number.
  for (char c : result.Out) {
    auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << "raw byte " << static_cast<int>(byte);
  }
}

struct TFilterCase {
  const char* Name;
  std::vector<std::string> Args;
  std::vector<std::string> Records;
};

void PrintTo(const TFilterCase& c, std::ostream* out) { *out << c.Name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in ::testing::Test a
// second time, next to the one from the fixture.
class EventLogToolFilterTest : public EventLogToolTest, public ::testing::WithParamInterface<TFilterCase> {};

TEST_P(EventLogToolFilterTest, FiltersTheEntries) {
  // Become records 1 to 4. The source names differ only in case, space or underscore, so a loose
  // comparison would let in the wrong records.
  const std::pair<const char*, WORD> entries[] = {{"Vexnor Cron", EVENTLOG_INFORMATION_TYPE},
                                                  {"vexnorcron", EVENTLOG_ERROR_TYPE},
                                                  {"Vexnor Cron", EVENTLOG_INFORMATION_TYPE},
                                                  {"Vexnor_Cron", EVENTLOG_WARNING_TYPE}};
  for (const auto& [source, type] : entries) ASSERT_NE(WriteEntry(source, type, "text"), 0);
  std::vector<std::string> args{"query"};
  args.insert(args.end(), GetParam().Args.begin(), GetParam().Args.end());
  auto result = RunTool(args);
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  std::vector<std::string> records;
  // A text line starts with its record number, which ends at the first space.
  for (const auto& line : Lines(result.Out)) records.push_back(line.substr(0, line.find(' ')));
  EXPECT_THAT(records, ElementsAreArray(GetParam().Records));
}

// The count from -n applies to what the other filters leave: the last one of Vexnor Cron is record
// 3, while taking the last entry first would find record 4 and print nothing. --after 3 with -n 3
// gives just record 4, as there is no more to show. The order of the options makes no difference.
// A filter that matches nothing is still a success with exit code 0. The relative times run
// against the real clock, which works because the entries have just been written.
INSTANTIATE_TEST_SUITE_P(
    EventLogToolFilters, EventLogToolFilterTest,
    ::testing::Values(
        TFilterCase{"All", {}, {"1", "2", "3", "4"}}, TFilterCase{"Source", {"--source", "Vexnor Cron"}, {"1", "3"}},
        TFilterCase{"After", {"--after", "2"}, {"3", "4"}},
        TFilterCase{"Both", {"--after", "1", "--source", "Vexnor Cron"}, {"3"}},
        TFilterCase{"NoMatch", {"--source", "Nobody"}, {}}, TFilterCase{"Error", {"--type", "error"}, {"2"}},
        TFilterCase{"ErrorOrWarning", {"--type", "warning", "--type", "error"}, {"2", "4"}},
        TFilterCase{"Information", {"--type", "Information"}, {"1", "3"}}, TFilterCase{"Last", {"-n", "2"}, {"3", "4"}},
        TFilterCase{"LastNone", {"-n", "0"}, {}},
        TFilterCase{"LastMoreThanThere", {"--lines", "10"}, {"1", "2", "3", "4"}},
        TFilterCase{"LastOfASource", {"-n", "1", "--source", "Vexnor Cron"}, {"3"}},
        TFilterCase{"LastOfAType", {"--type", "information", "-n", "1"}, {"3"}},
        TFilterCase{"LastAfter", {"--after", "3", "-n", "3"}, {"4"}},
        TFilterCase{"SinceAnHourAgo", {"--since", "-1h"}, {"1", "2", "3", "4"}},
        TFilterCase{"UntilAnHourAgo", {"--until", "-1h"}, {}},
        TFilterCase{"SinceTomorrow", {"--since", "tomorrow"}, {}},
        TFilterCase{"UntilTomorrow", {"--until", "tomorrow", "--type", "error"}, {"2"}},
        TFilterCase{"IsoWindow", {"--since", "2000-01-01", "--until", "9999-12-31T23:59:59Z"}, {"1", "2", "3", "4"}},
        TFilterCase{"IsoBefore", {"--until", "2000-01-01T00:00:00+01:00"}, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

class EventLogToolFollowTest : public EventLogToolTest, public ::testing::WithParamInterface<int> {};

TEST_P(EventLogToolFollowTest, PrintsNewEntriesUntilStopped) {
  ASSERT_NE(WriteEntry("Vexnor Cron", "Service started"), 0);
  // Reading the first line before writing more shows that the follower is past its start, so the
  // later entries have to reach it by following.
  TestSupport::TChildProcess follower(Tool(), {"query", "--follow", "--source", "Vexnor Cron"});
  auto first = follower.ReadLine(10s);
  ASSERT_TRUE(first.has_value()) << follower.Err();
  EXPECT_THAT(*first, ::testing::EndsWith("Vexnor Cron: Service started"));

  ASSERT_NE(WriteEntry("Vexnor_Cron", "not followed"), 0);
  ASSERT_NE(WriteEntry("Vexnor Cron", "Service stopped"), 0);
  auto second = follower.ReadLine(10s);
  ASSERT_TRUE(second.has_value()) << follower.Err();
  // Record 2 belongs to another source, so the next line must be number 3 and nothing may come
  // between.
  EXPECT_THAT(*second, StartsWith("3 "));
  EXPECT_THAT(*second, ::testing::EndsWith("Vexnor Cron: Service stopped"));

  // Either signal is the normal way to stop following, hence exit code 0. Nothing may be left
  // unread, which would include a line for the entry of the other source.
  follower.Signal(GetParam());
  EXPECT_EQ(follower.WaitForExit(10s), 0) << follower.Err();
  EXPECT_EQ(follower.Unread(), "");
}

INSTANTIATE_TEST_SUITE_P(EventLogToolSignals, EventLogToolFollowTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Int"; });

TEST_F(EventLogToolTest, ShortFollowWithTheLastEntriesThenEveryNewOne) {
  for (const char* text : {"one", "two", "three"}) ASSERT_NE(WriteEntry("Vexnor Cron", text), 0);
  // -n limits only the entries already stored. Record 3 comes out at the start, then 4 and 5 both
  // follow although the limit was 1.
  TestSupport::TChildProcess follower(Tool(), {"query", "-f", "-n", "1"});
  auto first = follower.ReadLine(10s);
  ASSERT_TRUE(first.has_value()) << follower.Err();
  EXPECT_THAT(*first, ::testing::MatchesRegex("3 .*Vexnor Cron: three"));
  ASSERT_NE(WriteEntry("Vexnor Cron", "four"), 0);
  ASSERT_NE(WriteEntry("Vexnor Cron", "five"), 0);
  for (const char* expected : {"4 .*: four", "5 .*: five"}) {
    auto line = follower.ReadLine(10s);
    ASSERT_TRUE(line.has_value()) << follower.Err();
    EXPECT_THAT(*line, ::testing::MatchesRegex(expected));
  }
  follower.Signal(SIGTERM);
  EXPECT_EQ(follower.WaitForExit(10s), 0) << follower.Err();
}

// On a terminal (a pseudo-terminal made by script), errors come in red and
// warnings in yellow, unless NO_COLOR is set or the output is JSON; through a
// pipe the lines are exactly as they always were.
TEST_F(EventLogToolTest, ColoursErrorsAndWarningsOnATerminalOnly) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script (bsdutils) is not installed";
  ASSERT_NE(WriteEntry("Vexnor Cron", "Service started"), 0);
  ASSERT_NE(WriteEntry("vexnorcron", EVENTLOG_ERROR_TYPE, "Socket Error # 111"), 0);
  ASSERT_NE(WriteEntry("Vexnor_Cron", EVENTLOG_WARNING_TYPE, "careful"), 0);
  // script runs the command on a pseudo-terminal, and -e hands on its exit code. The terminal
  // turns newlines into CR LF, which is undone here so that the lines compare equal with those
  // from a pipe. The check is an EXPECT because an ASSERT cannot return from a lambda that has a
  // result.
  auto onTerminal = [&](const std::string& arguments) {
    auto run = TestSupport::Run("/usr/bin/script", {"-q", "-e", "-c", Tool().string() + " " + arguments, "/dev/null"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    return Lines(std::regex_replace(run.Out, std::regex("\r\n"), "\n"));
  };
  // Taken through a pipe and checked to be free of escape sequences, since the coloured lines
  // below are built from it.
  const auto plain = Lines(RunTool({"query"}).Out);
  ASSERT_EQ(plain.size(), 3u);
  for (const auto& line : plain) EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;

  ::unsetenv("NO_COLOR");
  EXPECT_THAT(onTerminal("query"),
              ElementsAre(plain[0], "\x1b[31m" + plain[1] + "\x1b[0m", "\x1b[33m" + plain[2] + "\x1b[0m"));
  // Also run with NO_COLOR unset, so it is the JSON form alone that keeps the colours away.
  EXPECT_THAT(onTerminal("query --json"), ElementsAreArray(Lines(RunTool({"query", "--json"}).Out)));
  ::setenv("NO_COLOR", "1", 1);
  EXPECT_THAT(onTerminal("query"), ElementsAreArray(plain));
  ::unsetenv("NO_COLOR");
}

TEST_F(EventLogToolTest, FollowFromAnEmptyRootSeesTheFirstEntry) {
  TestSupport::TChildProcess follower(Tool(), {"query", "--follow", "--json"});
  // Whether this lands before the follower's first read or after it has
  // started watching, the follower must print it.
  ASSERT_NE(WriteEntry("Vexnor Cron", "Service started"), 0);
  // A read with a time limit, so an entry missed between the first read and the watching ends in a
  // failure with the follower's error output.
  auto line = follower.ReadLine(15s);
  ASSERT_TRUE(line.has_value()) << follower.Err();
  EXPECT_THAT(*line, HasSubstr(R"("strings":["Service started"])"));
  follower.Signal(SIGTERM);
  EXPECT_EQ(follower.WaitForExit(10s), 0);
}

TEST_F(EventLogToolTest, ClearAndLimit) {
  ASSERT_NE(WriteEntry("Vexnor Cron", "old"), 0);
  auto cleared = RunTool({"clear"});
  EXPECT_EQ(cleared.ExitCode, 0) << cleared.Err;
  // Read in the test process, which shows that the tool emptied the log itself and did not just
  // report success.
  EXPECT_TRUE(EventLog::Query().empty());

  auto shown = RunTool({"limit"});
  EXPECT_EQ(shown.ExitCode, 0);
  // The size of a log whose limit was never set, 20 * 1048576. The 0 bytes in use depend on the
  // clear above.
  EXPECT_EQ(shown.Out, "Maximum size: 20971520 bytes (in use: 0 bytes)\n");
  auto set = RunTool({"limit", "65536"});
  EXPECT_EQ(set.ExitCode, 0) << set.Err;
  EXPECT_THAT(set.Out, StartsWith("Maximum size: 65536 bytes"));
  EXPECT_EQ(EventLog::MaximumSize(), 65536u);
  // The suffix is multiplied out before it is stored and shown: 512 * 1024 = 524288. Each new
  // limit replaces the one before.
  for (const auto& [size, bytes] : {std::pair{"512K", 524288u}, std::pair{"10M", 10485760u}}) {
    SCOPED_TRACE(size);
    auto sized = RunTool({"limit", size});
    EXPECT_EQ(sized.ExitCode, 0) << sized.Err;
    EXPECT_THAT(sized.Out, StartsWith("Maximum size: " + std::to_string(bytes) + " bytes"));
    EXPECT_EQ(EventLog::MaximumSize(), bytes);
  }
}

// upgrade says what it found: no log, or one of this version already (a
// new log is made so); it takes no argument.
TEST_F(EventLogToolTest, UpgradeSaysWhatItFound) {
  // Must run before the first entry, since writing one creates the log. Having nothing to upgrade
  // is not an error.
  auto none = RunTool({"upgrade"});
  EXPECT_EQ(none.ExitCode, 0) << none.Err;
  EXPECT_EQ(none.Out, "There is no event log to upgrade.\n");
  ASSERT_NE(WriteEntry("Vexnor Cron", "new"), 0);
  auto current = RunTool({"upgrade"});
  EXPECT_EQ(current.ExitCode, 0) << current.Err;
  EXPECT_EQ(current.Out, "The event log is of this version already.\n");
  auto extra = RunTool({"upgrade", "now"});
  EXPECT_EQ(extra.ExitCode, 1);
  EXPECT_EQ(extra.Err, "vexnor-eventlog: unexpected argument 'now'\n");
}

// The text form shows local time with its offset; --utc the stored form,
// which --json keeps.
TEST_F(EventLogToolTest, TextTimesAreLocalWithTheirOffsetOrUtc) {
  ASSERT_NE(WriteEntry("Vexnor Cron", "Service started"), 0);
  // POSIX offsets count westwards, so -5:30 means five and a half hours ahead of UTC. It has to be
  // set before the cases are built, because ShowLocal uses the zone of this process for the
  // expected line.
  TestSupport::TZone zone("<+0530>-5:30");  // the tool inherits it
  const auto stored = EventLog::Query().at(0).TimeWritten;
  const struct {
    std::vector<std::string> Args;
    std::string Line;
  } cases[] = {
      {{"query"}, "1 " + EventTime::ShowLocal(stored) + " Information Vexnor Cron: Service started\n"},
      {{"query", "--utc"}, "1 " + stored + " Information Vexnor Cron: Service started\n"},
      {{"query", "--utc", "--json"}, Lines(RunTool({"query", "--json"}).Out).at(0) + "\n"},
  };
  // These two guard the cases themselves: the zone has taken effect, and the JSON line does hold
  // the stored time. Without them the comparisons below could agree on the wrong form.
  ASSERT_THAT(EventTime::ShowLocal(stored), ::testing::EndsWith("+05:30"));
  ASSERT_THAT(cases[2].Line, HasSubstr("\"time\":\"" + stored + "\""));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.back());
    const auto run = RunTool(c.Args);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, c.Line);
  }
}

// "-f" alone is "query --follow".
TEST_F(EventLogToolTest, DashFAloneFollows) {
  ASSERT_NE(WriteEntry("Vexnor Cron", "one"), 0);
  // The second entry is written only after the first line has arrived, so a plain query that
  // prints and ends would fail this test.
  TestSupport::TChildProcess follower(Tool(), {"-f"});
  const auto first = follower.ReadLine(10s);
  ASSERT_TRUE(first.has_value()) << follower.Err();
  EXPECT_THAT(*first, ::testing::MatchesRegex("1 .*Vexnor Cron: one"));
  ASSERT_NE(WriteEntry("Vexnor Cron", "two"), 0);
  const auto second = follower.ReadLine(10s);
  ASSERT_TRUE(second.has_value()) << follower.Err();
  EXPECT_THAT(*second, ::testing::MatchesRegex("2 .*Vexnor Cron: two"));
  follower.Signal(SIGTERM);
  EXPECT_EQ(follower.WaitForExit(10s), 0) << follower.Err();
}

// The source names, each once, in byte order: exact to a pipe (what the
// completion reads), escaped on a terminal.
TEST_F(EventLogToolTest, SourcesListsEachSourceOnce) {
  // An empty log has no sources, and nothing is printed in their place.
  EXPECT_EQ(RunTool({"sources"}).Out, "");
  for (const char* source : {"Vexnor Cron", "vexnorcron", "Vexnor Cron", "Odd\x1b[2J", "Vexnor_Cron"})
    ASSERT_NE(WriteEntry(source, "x"), 0);
  const auto piped = RunTool({"sources"});
  EXPECT_EQ(piped.ExitCode, 0) << piped.Err;
  // In byte order a space (0x20) comes before an underscore (0x5F), and capitals come before small
  // letters, so vexnorcron is last. The escape byte goes through the pipe unchanged.
  EXPECT_EQ(piped.Out, "Odd\x1b[2J\nVexnor Cron\nVexnor_Cron\nvexnorcron\n");
  const auto terminal = TestSupport::RunOnTerminal(Tool(), {"sources"});
  EXPECT_EQ(terminal.ExitCode, 0);
  EXPECT_EQ(terminal.Out, "Odd\\x1b[2J\nVexnor Cron\nVexnor_Cron\nvexnorcron\n");
}

TEST_F(EventLogToolTest, BadArgumentsFailWithAMessage) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"show"}, {"query", "--tail"}, {"query", "--after", "x"}, {"limit", "0"}}) {
    auto result = RunTool(args);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_THAT(result.Err, StartsWith("vexnor-eventlog: "));
    // Messages go to the error output alone, so a program reading the pipe never takes one for an
    // entry. Help was asked for, so it goes to the normal output with exit code 0.
    EXPECT_EQ(result.Out, "");
  }
  auto help = RunTool({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_THAT(help.Out, StartsWith("Usage: vexnor-eventlog query"));
}

TEST_F(EventLogToolTest, UnreadableStoreFailsWithAMessage) {
  // A file that is no database is set aside (StoreRecoveryTest); one of a
  // later version is not ours to read or to set aside.
  ASSERT_NE(WriteEntry("Vexnor Cron", "kept"), 0);
  // Opened directly with SQLite, past the event log code. user_version is a number in the database
  // header that SQLite leaves to the application; the file stays a valid database, and only this
  // number makes it unreadable to the tool.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((Root.Path() / "eventlog.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=9", nullptr, nullptr, nullptr), SQLITE_OK);
  // Closed before the tool runs, so this connection has no part in the result.
  sqlite3_close(db);
  auto result = RunTool({"query"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_THAT(result.Err, StartsWith("vexnor-eventlog: Cannot read the event log"));
}

// As nobody against root's own root: a root it may not read is "Access is
// denied", one it can read but does not own is refused as not its own; never
// an empty log, never a success.
TEST_F(EventLogToolTest, AnotherUserHearsThatItMayNotUseTheRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run vexnor-eventlog as nobody";
  ASSERT_NE(WriteEntry("Vexnor Cron", "kept"), 0);
  ::chmod(Root.Path().parent_path().c_str(), 0711);
  // 0711 lets others pass through the directory but not list it, and that counts as no access,
  // just as 0700 does. With 0755 the root can be read, so its owner is what stops the tool.
  const struct {
    mode_t Mode;
    std::string Error;
  } cases[] = {
      {0700, "Cannot read the platform root '" + Root.Path().string() + "': Access is denied"},
      {0711, "Cannot read the platform root '" + Root.Path().string() + "': Access is denied"},
      {0755, "The platform root '" + Root.Path().string() + "' is owned by user 0, not by nobody"},
  };
  for (const auto& c : cases) {
    // Appears in decimal in a failure: 448 is 0700, 457 is 0711 and 493 is 0755.
    SCOPED_TRACE(c.Mode);
    ::chmod(Root.Path().c_str(), c.Mode);
    // Reading and changing commands must be refused alike, with the same message.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"query"}, {"clear"}, {"limit"}}) {
      SCOPED_TRACE(args[0]);
      auto result = TestSupport::RunAsNobody(Tool(), args, {}, 10s);
      EXPECT_EQ(result.ExitCode, 1);
      EXPECT_EQ(result.Out, "");
      EXPECT_EQ(result.Err, "vexnor-eventlog: " + c.Error + "\n");
    }
  }
  ::chmod(Root.Path().c_str(), 0700);
  // The entry is still there, so the refused clear changed nothing.
  EXPECT_THAT(Lines(RunTool({"query"}).Out), ElementsAre(HasSubstr("kept")));
}

TEST_F(EventLogToolTest, RefusesARootOrStoreThatIsNotSafe) {
  const fs::path store = Root.Path() / "eventlog.db";
  // Outside the root and never created by the test. The links below point to it, so if it exists
  // afterwards, something was written through a link.
  const fs::path planted = Root.Path().parent_path() / "planted.db";
  const struct {
    const char* Name;
    // Damages the root or the store. It runs after an entry has been written, because it changes
    // or replaces files that must be there by then.
    std::function<void()> Make;
    std::string Error;
  } cases[] = {
      {"a root anyone may write", [&] { ::chmod(Root.Path().c_str(), 0777); },
       "The platform root '" + Root.Path().string() + "' is writable by group or others (mode 0777)"},
      {"a store anyone may write", [&] { ::chmod(store.c_str(), 0666); },
       "The file '" + store.string() + "' is writable by group or others (mode 0666)"},
      {"a store that links elsewhere",
       [&] {
         // The old file has to go first, as create_symlink fails when the name is taken.
         fs::remove(store);
         fs::create_symlink(planted, store);
       },
       "The file '" + store.string() + "' is a symbolic link, not a regular file"},
      {"a WAL that links elsewhere",
       [&] {
         // Removing a file that does not exist is no error, so this works whether or not a WAL was
         // left behind.
         fs::remove(store.string() + "-wal");
         fs::create_symlink(planted, store.string() + "-wal");
       },
       "The file '" + store.string() + "-wal' is a symbolic link, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NE(WriteEntry("Vexnor Cron", "kept"), 0);
    c.Make();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"query"}, {"clear"}, {"limit", "100000"}, {"query", "--follow"}}) {
      SCOPED_TRACE(args[0]);
      // The time limit matters for query --follow, which must fail at once and not settle down to
      // wait for entries.
      auto result = TestSupport::Run(Tool(), args, {}, 10s);
      EXPECT_EQ(result.ExitCode, 1);
      EXPECT_EQ(result.Out, "");
      EXPECT_EQ(result.Err, "vexnor-eventlog: " + c.Error + "\n");
    }
    EXPECT_FALSE(fs::exists(planted));
    // The next case starts from nothing: this takes away the links and the loose permissions along
    // with the store.
    fs::remove_all(Root.Path());
  }
}

TEST_F(EventLogToolTest, AFullDiskSaysSo) {
  const std::string tool = Tool().string();
  // The first limit creates the store while there is still room. If that fails, the script ends
  // before the echo, so a broken setup cannot look like the expected exit 1 in the output. Only
  // the second limit meets the full disk.
  auto run = TestSupport::RunOnSmallDisk("\"" + tool + "\" limit 100000 >/dev/null || exit 1\nfill\n\"" + tool +
                                         "\" limit 200000\necho \"exit $?\"\n");
  // No result means that the disk could not be set up, which says nothing about the tool.
  if (!run) GTEST_SKIP() << "this machine does not let the test mount a small disk";
  EXPECT_EQ(run->Out, "exit 1\n");
  EXPECT_THAT(run->Err, StartsWith("vexnor-eventlog: Cannot "));
  EXPECT_THAT(run->Err, HasSubstr(": The disk is full\n"));
}

TEST_F(EventLogToolTest, RunsInProcessToo) {
  ASSERT_NE(WriteEntry("Vexnor Cron", "Service started"), 0);
  std::ostringstream out;
  std::ostringstream err;
  // The return value is what the program gives as its exit code in the tests above: 0, or 1 after
  // a message.
  EXPECT_EQ(EventLogTool::RunEventLogTool({"query", "--json"}, out, err), 0);
  EXPECT_THAT(out.str(), HasSubstr(R"("strings":["Service started"])"));
  EXPECT_EQ(EventLogTool::RunEventLogTool({"query", "--after"}, out, err), 1);
  // Both runs share this stream, so the exact match also shows that the first one wrote nothing to
  // it.
  EXPECT_EQ(err.str(), "vexnor-eventlog: option '--after' needs a value\n");
}

}  // namespace
