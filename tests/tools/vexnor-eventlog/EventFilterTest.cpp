/*
 * Checks whether Matches lets a record through, and how ParseEventType turns a word into one of
 * the types that TEventFilter::Types holds. The records are given a time and a type and nothing
 * else, so the cases differ in these two alone. Times are UTC strings with milliseconds, which
 * lets the cases sit one millisecond outside either end of the window.
 */
#include "tools/vexnor-eventlog/EventFilter.h"

#include <gtest/gtest.h>

#include "platform/eventlog/EventLog.h"
#include "platform/runtime/Exception.h"
#include "tests/support/Throws.h"

namespace {

EventLog::TEventRecord Entry(const char* time, WORD type) {
  EventLog::TEventRecord record;
  record.TimeWritten = time;
  record.EventType = type;
  return record;
}

TEST(EventFilterTest, TimeWindowIsInclusiveAndTypesAreAnyOf) {
  EventLogTool::TEventFilter filter;
  filter.Since = "2026-12-18T08:00:00.000Z";
  filter.Until = "2026-12-18T09:00:00.000Z";
  filter.Types = {EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE};
  struct {
    const char* Time;
    WORD Type;
    bool Matches;
  } cases[] = {
      {"2026-12-18T07:59:59.999Z", EVENTLOG_ERROR_TYPE, false},
      {"2026-12-18T08:00:00.000Z", EVENTLOG_ERROR_TYPE, true},
      {"2026-12-18T08:30:00.000Z", EVENTLOG_WARNING_TYPE, true},
      {"2026-12-18T08:30:00.000Z", EVENTLOG_INFORMATION_TYPE, false},
      {"2026-12-18T09:00:00.000Z", EVENTLOG_WARNING_TYPE, true},
      {"2026-12-18T09:00:00.001Z", EVENTLOG_WARNING_TYPE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Time) + " type " + std::to_string(c.Type));
    EXPECT_EQ(filter.Matches(Entry(c.Time, c.Type)), c.Matches);
  }
  // An unset window and an empty type list set no limit, even for a type that ParseEventType has
  // no word for.
  EXPECT_TRUE(EventLogTool::TEventFilter{}.Matches(Entry("2026-12-18T08:30:00.000Z", 0x0010)))
      << "no filter takes every entry";
}

TEST(EventFilterTest, TypeWords) {
  EXPECT_EQ(EventLogTool::ParseEventType("error"), EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(EventLogTool::ParseEventType("Warning"), EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(EventLogTool::ParseEventType("INFORMATION"), EVENTLOG_INFORMATION_TYPE);
  // Letter case is free, but shortened words, plurals and a leading space are refused. The last
  // word starts with the single byte 0xC9, which must not pass for an E.
  for (const std::string word : {"", "err", "info", "success", "errors", " error", "\xC9RROR"}) {
    SCOPED_TRACE(word);
    TestSupport::ExpectThrowsMessage<Exception>(
        [&] { EventLogTool::ParseEventType(word); },
        "vexnor-eventlog: unknown type '" + word + "' (error, warning or information)");
  }
  // The whole word counts, not only what comes before a NUL.
  EXPECT_THROW(EventLogTool::ParseEventType(std::string("error\0x", 7)), Exception);
}

}  // namespace
