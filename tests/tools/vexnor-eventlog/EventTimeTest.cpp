/*
 * Checks how event times are read and shown: Parse turns an absolute, time-of-day or relative text
 * into the stored UTC form with milliseconds, ShowLocal turns that form into local time with its
 * offset, and Format writes a time point in the stored form. The zone is process-wide state that
 * the calls pick up without an argument, so a TZone has to be in place before Parse or ShowLocal
 * runs. The current moment is handed to Parse instead, which keeps the results independent of the
 * clock.
 */
#include "tools/vexnor-eventlog/EventTime.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cstdlib>
#include <optional>

#include "platform/runtime/Exception.h"
#include "tests/support/EventLogTesting.h"
#include "tests/support/Throws.h"

namespace {

using TClock = std::chrono::system_clock;

// 2026-12-18T10:30:00.250Z
TClock::time_point At(long long secondsSinceEpoch, int millis = 0) {
  return TClock::time_point(std::chrono::seconds(secondsSinceEpoch)) + std::chrono::milliseconds(millis);
}
// The 250 ms show which results keep the fraction of a second: "-1h" gives 09:30:00.250, while
// "today" goes to midnight and gives 00:00:00.000.
const TClock::time_point Now = At(1797552000 + 10 * 3600 + 30 * 60, 250);

using TestSupport::TZone;

struct TTimeCase {
  const char* Zone;
  const char* Text;
  // Passed to Parse as the current moment; rows near a day or season boundary use another one than
  // the shared Now.
  TClock::time_point Now;
  const char* Stored;
};

constexpr const char* Utc = "UTC0";
// A POSIX TZ rule counts its offset westwards, so CET-1 is one hour ahead of UTC. Summer time runs
// from the last Sunday of March to the last Sunday of October, at 03:00. Spelled out like this,
// the rule needs no zone database on the machine.
constexpr const char* Berlin = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST(EventTimeTest, TurnsIsoAndRelativeTimesIntoTheStoredForm) {
  // An offset in the text is subtracted to reach UTC: 08:00-0530 becomes 13:30Z, and 00:30+01
  // falls back to 23:30Z of the day before. A text without a zone goes through the local rule, so
  // in New York's winter 20:15 on the 18th is stored as 01:15Z on the 19th.
  const TTimeCase cases[] = {
      {Utc, "2026-12-18", Now, "2026-12-18T00:00:00.000Z"},
      {Utc, "2026-12-18T08:00", Now, "2026-12-18T08:00:00.000Z"},
      {Utc, "2026-12-18 08:00:05", Now, "2026-12-18T08:00:05.000Z"},
      {Utc, "2026-12-18T08:00:05.5Z", Now, "2026-12-18T08:00:05.500Z"},
      {Utc, "2026-12-18T08:00:05.123+01:00", Now, "2026-12-18T07:00:05.123Z"},
      {Utc, "2026-12-18T08:00-0530", Now, "2026-12-18T13:30:00.000Z"},
      {Utc, "2026-12-18T00:30+01", Now, "2026-12-17T23:30:00.000Z"},
      {Utc, "2024-02-29T23:59:59.999Z", Now, "2024-02-29T23:59:59.999Z"},
      {Utc, "1970-01-01T00:00:00Z", Now, "1970-01-01T00:00:00.000Z"},
      {Utc, "1969-12-31T23:59:59.5Z", Now, "1969-12-31T23:59:59.500Z"},
      {Utc, "-1h", Now, "2026-12-18T09:30:00.250Z"},
      {Utc, "+30min", Now, "2026-12-18T11:00:00.250Z"},
      {Utc, "-1h30min", Now, "2026-12-18T09:00:00.250Z"},
      {Utc, "-90s", Now, "2026-12-18T10:28:30.250Z"},
      {Utc, "-5m", Now, "2026-12-18T10:25:00.250Z"},
      {Utc, "-2days", Now, "2026-12-16T10:30:00.250Z"},
      {Utc, "-1w", Now, "2026-12-11T10:30:00.250Z"},
      {Utc, "now", Now, "2026-12-18T10:30:00.250Z"},
      {Utc, "today", Now, "2026-12-18T00:00:00.000Z"},
      {Utc, "yesterday", Now, "2026-12-17T00:00:00.000Z"},
      {Utc, "tomorrow", Now, "2026-12-19T00:00:00.000Z"},
      {Utc, "yesterday", At(1798675200), "2026-12-30T00:00:00.000Z"},  // 2026-12-31T00:00Z
      // Without a zone, local time, summer time included.
      {Berlin, "2026-12-18", Now, "2026-12-17T23:00:00.000Z"},
      {Berlin, "2026-07-01T12:00", Now, "2026-07-01T10:00:00.000Z"},
      {Berlin, "2026-12-18T08:00Z", Now, "2026-12-18T08:00:00.000Z"},
      // 00:30 on the 19th in Berlin is still the 18th in UTC.
      {Berlin, "today", At(1797552000 + 23 * 3600 + 30 * 60), "2026-12-18T23:00:00.000Z"},
      {Berlin, "-1h", Now, "2026-12-18T09:30:00.250Z"},
      // A time of day alone: that local time of the day `now` falls on.
      {Utc, "08:00", Now, "2026-12-18T08:00:00.000Z"},
      {Utc, "8:00", Now, "2026-12-18T08:00:00.000Z"},
      {Utc, "23:59:59", Now, "2026-12-18T23:59:59.000Z"},
      {Utc, "00:00", Now, "2026-12-18T00:00:00.000Z"},
      {Berlin, "09:00", Now, "2026-12-18T08:00:00.000Z"},
      {Berlin, "12:00:30", At(1782900000), "2026-07-01T10:00:30.000Z"},  // summer time: +02:00
      // 00:30 on the 19th in Berlin: "today" is the 19th there.
      {Berlin, "10:00", At(1797552000 + 23 * 3600 + 30 * 60), "2026-12-19T09:00:00.000Z"},
      {"EST5EDT,M3.2.0,M11.1.0", "20:15", Now, "2026-12-19T01:15:00.000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Zone) + " " + c.Text);
    // Built anew for each row, because the rows switch between zones.
    TZone zone(c.Zone);
    EXPECT_EQ(EventTime::Parse(c.Text, c.Now), c.Stored);
  }
}

// The text output's times: local time with its offset, the milliseconds kept;
// anything not in the stored form is shown as it is.
TEST(EventTimeTest, ShowsAStoredTimeInLocalTimeWithItsOffset) {
  const struct {
    const char* Zone;
    const char* Stored;
    // The last five rows expect their input back unchanged. They differ from the stored form in
    // one point each, such as an offset in place of Z, no milliseconds, or month 13.
    const char* Shown;
  } cases[] = {
      {Utc, "2026-12-18T08:00:00.123Z", "2026-12-18T08:00:00.123+00:00"},
      {Berlin, "2026-12-18T08:00:00.123Z", "2026-12-18T09:00:00.123+01:00"},
      {Berlin, "2026-07-01T10:00:00.000Z", "2026-07-01T12:00:00.000+02:00"},
      {Berlin, "2026-12-31T23:30:00.999Z", "2027-01-01T00:30:00.999+01:00"},
      {"EST5EDT,M3.2.0,M11.1.0", "2026-12-18T03:00:00.001Z", "2026-12-17T22:00:00.001-05:00"},
      {"<+0530>-5:30", "2026-12-18T08:00:00.000Z", "2026-12-18T13:30:00.000+05:30"},
      {"<-0930>9:30", "2026-12-18T08:00:00.000Z", "2026-12-17T22:30:00.000-09:30"},
      {"<+1345>-13:45", "2026-12-18T12:00:00.500Z", "2026-12-19T01:45:00.500+13:45"},
      {Berlin, "", ""},
      {Berlin, "yesterday", "yesterday"},
      {Berlin, "2026-12-18T08:00:00.123+01:00", "2026-12-18T08:00:00.123+01:00"},
      {Berlin, "2026-12-18T08:00:00Z", "2026-12-18T08:00:00Z"},
      {Berlin, "2026-13-18T08:00:00.123Z", "2026-13-18T08:00:00.123Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Zone) + " " + c.Stored);
    TZone zone(c.Zone);
    EXPECT_EQ(EventTime::ShowLocal(c.Stored), c.Shown);
  }
}

TEST(EventTimeTest, RefusesWhatIsNeitherAndNamesIt) {
  TZone zone(Utc);
  // Many entries sit just past an accepted form: 2025-02-29 against the leap day 2024-02-29,
  // 080:00 against 8:00, and -1h-1h against -1h30min, which has one sign for the whole text.
  // -999999999w has valid syntax but lies some 19 million years back, far outside four-digit
  // years.
  for (const char* text : {"",
                           "2026-13-01",
                           "2026-02-30",
                           "2025-02-29",
                           "2026-12-18T24:00",
                           "2026-12-18T08:60",
                           "2026-12-18Z",
                           "2026-12-18T08",
                           "26-12-18",
                           "2026-12-18T08:00:00.1234Z",
                           "2026-12-18T08:00+25:00",
                           "1h",
                           "-1x",
                           "-h",
                           "-1",
                           "last week",
                           "yesterday ",
                           " now",
                           "-999999999w",
                           "-1h-1h",
                           "10000-01-01",
                           "24:00",
                           "08:60",
                           "08:00:60",
                           "080:00",
                           "08:0",
                           "08:",
                           ":00",
                           "08:00:5",
                           "08:00 ",
                           "08h00",
                           "08:00Z",
                           "-08:00"}) {
    SCOPED_TRACE(text);
    TestSupport::ExpectThrowsMessage<Exception>([&] { EventTime::Parse(text, Now); },
                                                std::string("vexnor-eventlog: time '") + text +
                                                    "' is neither ISO 8601 (2026-12-18, 2026-12-18T08:00:00, with Z or"
                                                    " +01:00), a time of today (08:00, 08:00:30) nor relative (-1h,"
                                                    " -30min, yesterday)");
  }
}

// A text longer than the limit is refused by its length, before any parsing;
// up to the limit a time is read in one pass, however often it repeats a unit.
TEST(EventTimeTest, RefusesOverLongTextsByTheirLength) {
  TZone zone(Utc);
  std::string repeated = "-";
  // One sign, 29 times "1s" and "10min" make 1 + 58 + 5 = 64 characters, exactly the limit.
  // Repeated units add up, so the result is 10 min 29 s before 10:30:00.250, which is
  // 10:19:31.250.
  for (int i = 0; i < 29; ++i) repeated += "1s";
  repeated += "10min";  // 64 characters: 29 s and 10 minutes back
  ASSERT_EQ(repeated.size(), EventTime::MaxTimeLength);
  EXPECT_EQ(EventTime::Parse(repeated, Now), "2026-12-18T10:19:31.250Z");

  // The last two rows are one character over the limit: 64 + 1, and a valid 29-character time with
  // 36 blanks. The message gives the length and not the text, so a huge argument is not echoed.
  const struct {
    std::string Text;
    const char* Message;
  } cases[] = {
      {"-" + std::string(10000, '1') + "h", "vexnor-eventlog: a time of 10002 characters is too long (at most 64)"},
      {"-" + std::string(5000, '1') + std::string(5000, 'h'),
       "vexnor-eventlog: a time of 10001 characters is too long (at most 64)"},
      {repeated + "s", "vexnor-eventlog: a time of 65 characters is too long (at most 64)"},
      {"2026-12-18T08:00:00.123+01:00" + std::string(36, ' '),
       "vexnor-eventlog: a time of 65 characters is too long (at most 64)"},
  };
  for (const auto& c : cases) {
    // Cut to 20 characters, since a row can hold more than 10000.
    SCOPED_TRACE(c.Text.substr(0, 20));
    TestSupport::ExpectThrowsMessage<Exception>([&] { EventTime::Parse(c.Text, Now); }, c.Message);
  }
}

// What a refused text holds reaches the message only in its escaped form.
TEST(EventTimeTest, NamesARefusedTextEscaped) {
  // The NUL is appended on its own because a literal converted to std::string ends at its first
  // NUL. The expected message shows it as \x00 and the bell as \x07, while the line feed gets its
  // short form \n.
  const std::string text = std::string("-1h\x1b]0;x\a\n") + '\0';
  TestSupport::ExpectThrowsMessage<Exception>(
      [&] { EventTime::Parse(text, Now); },
      "vexnor-eventlog: time '-1h\\x1b]0;x\\x07\\n\\x00' is neither ISO 8601 (2026-12-18, 2026-12-18T08:00:00, "
      "with Z or +01:00), a time of today (08:00, 08:00:30) nor relative (-1h, -30min, yesterday)");
}

TEST(EventTimeTest, FormatsToTheMillisecond) {
  // The milliseconds are padded to three digits, so a whole second still ends in .000Z and the
  // stored texts keep one width.
  EXPECT_EQ(EventTime::Format(Now), "2026-12-18T10:30:00.250Z");
  EXPECT_EQ(EventTime::Format(At(0)), "1970-01-01T00:00:00.000Z");
}

}  // namespace
