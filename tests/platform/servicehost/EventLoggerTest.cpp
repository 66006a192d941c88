/*
 * Checks that a logger turns each message into one event log entry, by logging and then reading
 * the store back through EventLog::Query. Each test makes a temporary root first, so the entry
 * counts start from an empty store. The second test points VEXNOR_ROOT elsewhere between two
 * messages to make one write fail.
 */
#include "platform/servicehost/EventLogger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/eventlog/EventLogReader.h"
#include "tests/support/TempRoot.h"

namespace {

// A message without a type is stored as an error. Line breaks inside a message stay in its single
// string, and an empty message still makes an entry holding one empty string.
TEST(EventLoggerTest, WritesOneErrorEntryPerMessageUnderItsSource) {
  TestSupport::TTempRoot root;
  {
    ServiceHost::TEventLogger logger("vexnorcron");
    EXPECT_TRUE(EventLog::Query().empty()) << "making a logger writes nothing";
    logger.LogMessage("Socket Error # 10061\r\nConnection refused.");
    logger.LogMessage("");
    logger.LogMessage("note", EVENTLOG_INFORMATION_TYPE);
  }
  auto entries = EventLog::Query();
  ASSERT_EQ(entries.size(), 3u);
  const std::pair<WORD, std::string> expected[] = {{EVENTLOG_ERROR_TYPE, "Socket Error # 10061\r\nConnection refused."},
                                                   {EVENTLOG_ERROR_TYPE, ""},
                                                   {EVENTLOG_INFORMATION_TYPE, "note"}};
  // The size assertion above keeps the index within the three expected pairs.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].Source, "vexnorcron");
    EXPECT_EQ(entries[i].EventType, expected[i].first);
    EXPECT_EQ(entries[i].Category, 0);
    EXPECT_EQ(entries[i].EventId, 0u);
    EXPECT_EQ(entries[i].Strings, std::vector<std::string>{expected[i].second});
    EXPECT_EQ(entries[i].DataSize, 0u);
  }
}

TEST(EventLoggerTest, EntryThatCannotBeWrittenIsLostAndTheNextOneTriesAgain) {
  TestSupport::TTempRoot root;
  ServiceHost::TEventLogger logger("Vexnor_Cron");
  const std::string goodRoot = root.Path().string();
  // A root below a plain file cannot be made: the store cannot be reached.
  const auto blocker = root.Path().parent_path() / "file";
  { std::ofstream(blocker) << "x"; }
  ::setenv("VEXNOR_ROOT", (blocker / "root").c_str(), 1);
  EXPECT_NO_THROW(logger.LogMessage("lost"));
  ::setenv("VEXNOR_ROOT", goodRoot.c_str(), 1);
  // Uses the same logger that just failed. Finding only this entry shows that the lost message was
  // not held back and written later.
  logger.LogMessage("kept");
  auto entries = EventLog::Query();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Strings, std::vector<std::string>{"kept"});
}

}  // namespace
