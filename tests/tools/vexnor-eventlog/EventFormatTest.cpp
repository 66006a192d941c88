/*
 * Pins down how an event record becomes a line of output, as text for people or as JSON for
 * programs, and when a line gets colour. The escaping of single strings is tested first, then
 * whole lines built from StartEntry, whose strings go through the same escaping. Colour is a
 * separate step laid around a finished line: ColourFor makes the choice and Coloured applies it.
 */
#include "tools/vexnor-eventlog/EventFormat.h"

#include <gtest/gtest.h>

#include "tests/support/EventLogTesting.h"

namespace {

using EventLog::TEventRecord;

struct TEscapeCase {
  std::string Bytes;
  std::string Text;  // EscapeText
  std::string Json;  // JsonString
};

// GoogleTest prints the parameter of a failing case through this. Escaping it keeps control bytes
// out of the test output.
void PrintTo(const TEscapeCase& c, std::ostream* out) { *out << '"' << EventFormat::EscapeText(c.Bytes) << '"'; }

class EventFormatEscapeTest : public ::testing::TestWithParam<TEscapeCase> {};

TEST_P(EventFormatEscapeTest, EscapesForTextAndJson) {
  EXPECT_EQ(EventFormat::EscapeText(GetParam().Bytes), GetParam().Text);
  EXPECT_EQ(EventFormat::JsonString(GetParam().Bytes), GetParam().Json);
}

INSTANTIATE_TEST_SUITE_P(
    EventFormatBytes, EventFormatEscapeTest,
    ::testing::Values(TEscapeCase{"", "", R"("")"},
                      TEscapeCase{"Service started", "Service started", R"("Service started")"},
                      TEscapeCase{"a\r\nb\tc", R"(a\r\nb\tc)", R"("a\r\nb\tc")"},
                      TEscapeCase{"\x1b[2J\x07", R"(\x1b[2J\x07)", R"("\u001b[2J\u0007")"},
                      TEscapeCase{"\b\f", R"(\x08\x0c)", R"("\b\f")"},
                      TEscapeCase{"quote \" back \\", R"(quote " back \\)", R"("quote \" back \\")"},
                      TEscapeCase{"\x7f", R"(\x7f)", R"("\u007f")"},
                      TEscapeCase{"\x80\x9b\x9f", R"(\x80\x9b\x9f)", R"("\u0080\u009b\u009f")"},
                      TEscapeCase{"\xa0\xe9\xff", R"(\xa0\xe9\xff)", "\"\xc2\xa0\xc3\xa9\xc3\xbf\""},
                      TEscapeCase{std::string("\x01", 1), R"(\x01)", R"("\u0001")"}));

TEventRecord StartEntry() {
  TEventRecord record;
  record.Record = 1;
  record.TimeWritten = "2026-12-18T08:00:00.123Z";
  record.Computer = "host";
  record.Source = "Vexnor Cron";
  record.EventType = 4;
  record.Strings = {"Service started"};
  return record;
}

TEST(EventFormatTest, JsonLineHasTheAgreedForm) {
  EXPECT_EQ(EventFormat::JsonLine(StartEntry()),
            R"({"record":1,"time":"2026-12-18T08:00:00.123Z","source":"Vexnor Cron","type":4,)"
            R"("category":0,"event_id":0,"strings":["Service started"],"data_size":0})");

  TEventRecord other = StartEntry();
  other.Record = 42;
  other.Source = "Vexnor\xe9";
  other.EventType = 1;
  other.Category = 3;
  // Above 2147483647, so an id printed as a signed 32-bit number would come out negative.
  other.EventId = 4000000000u;
  other.Strings = {"a\n", "", "b"};
  other.DataSize = 16;
  EXPECT_EQ(EventFormat::JsonLine(other),
            "{\"record\":42,\"time\":\"2026-12-18T08:00:00.123Z\",\"source\":\"Vexnor\xc3\xa9\",\"type\":1,"
            "\"category\":3,\"event_id\":4000000000,\"strings\":[\"a\\n\",\"\",\"b\"],\"data_size\":16}");

  // No strings still gives an empty array; the key is not left out.
  other.Strings.clear();
  EXPECT_NE(EventFormat::JsonLine(other).find("\"strings\":[],"), std::string::npos);
}

TEST(EventFormatTest, TextLineShowsRecordTimeTypeSourceAndEscapedText) {
  TEventRecord record = StartEntry();
  EXPECT_EQ(EventFormat::TextLine(record, EventFormat::TShownTime::Utc),
            "1 2026-12-18T08:00:00.123Z Information Vexnor Cron: Service started");
  {
    // POSIX zone offsets count westwards, so CET-1 is one hour ahead of UTC. December lies outside
    // the summer time rule, hence 08:00 becomes 09:00+01:00.
    TestSupport::TZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(EventFormat::TextLine(record, EventFormat::TShownTime::Local),
              "1 2026-12-18T09:00:00.123+01:00 Information Vexnor Cron: Service started");
    // A time not in the stored form (a damaged entry) is shown as it is, escaped.
    TEventRecord odd = record;
    odd.TimeWritten = "soon\x1b[2J";
    EXPECT_EQ(EventFormat::TextLine(odd, EventFormat::TShownTime::Local),
              "1 soon\\x1b[2J Information Vexnor Cron: Service started");
  }

  record.Record = 7;
  record.EventType = 1;
  record.Source = "Bad\x1bSource";
  // Several strings are joined with a bar on one line. The CR LF inside the first is escaped, so
  // an entry cannot spread over two lines.
  record.Strings = {"http://a.test/cron.php<html>\r\n\x1b]0;owned\x07</html>", "second"};
  EXPECT_EQ(
      EventFormat::TextLine(record, EventFormat::TShownTime::Utc),
      R"(7 2026-12-18T08:00:00.123Z Error Bad\x1bSource: http://a.test/cron.php<html>\r\n\x1b]0;owned\x07</html> | second)");
}

TEST(EventFormatTest, TypeWords) {
  // 3 has the bits of both error and warning, yet it is shown as a number: the whole value is
  // looked up, not its bits.
  struct {
    WORD Type;
    const char* Word;
  } cases[] = {{1, "Error"},         {2, "Warning"},        {4, "Information"}, {0, "Success"},
               {8, "Audit Success"}, {16, "Audit Failure"}, {3, "Type 3"}};
  for (const auto& c : cases) EXPECT_EQ(EventFormat::TypeWord(c.Type), c.Word) << c.Type;
}

TEST(EventFormatTest, ColoursErrorsAndWarningsOnlyWhenAsked) {
  using EventFormat::TColour;
  // The type argument picks the colour, not the word in the line: this same line turns yellow for
  // type 2.
  const std::string line = "2 2026-12-18T08:00:00.123Z Error vexnorcron: boom";
  EXPECT_EQ(EventFormat::Coloured(line, 0x0001, TColour::Ansi), "\x1b[31m" + line + "\x1b[0m");
  EXPECT_EQ(EventFormat::Coloured(line, 0x0002, TColour::Ansi), "\x1b[33m" + line + "\x1b[0m");
  for (WORD type : {0x0000, 0x0004, 0x0008, 0x0010}) EXPECT_EQ(EventFormat::Coloured(line, type, TColour::Ansi), line);
  for (WORD type : {0x0001, 0x0002, 0x0004}) EXPECT_EQ(EventFormat::Coloured(line, type, TColour::None), line);

  // An empty NO_COLOR counts as unset, and off a terminal there is no colour whatever it holds.
  struct {
    bool Terminal;
    const char* NoColor;
    TColour Colour;
  } cases[] = {{true, nullptr, TColour::Ansi},
               {true, "", TColour::Ansi},
               {true, "1", TColour::None},
               {false, nullptr, TColour::None},
               {false, "", TColour::None}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Terminal ? "terminal" : "pipe") + " NO_COLOR=" + (c.NoColor ? c.NoColor : "(unset)"));
    EXPECT_EQ(EventFormat::ColourFor(c.Terminal, c.NoColor), c.Colour);
  }
}

}  // namespace
