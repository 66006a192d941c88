#include "platform/eventlog/EventStore.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/eventlog/EventLog.h"
#include "platform/eventlog/EventLogReader.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EventLogTesting.h"
#include "tests/support/Process.h"
#include "tests/support/SqlFile.h"
#include "tests/support/TempRoot.h"
#include "tools/vexnor-eventlog/EventFormat.h"

namespace {

using namespace std::chrono_literals;
using EventFormat::JsonLine;
using EventLog::TEventRecord;
using EventLog::TEventStore;
using TestSupport::WriteEntry;
namespace fs = std::filesystem;

fs::path Tool() { return TestSupport::BuiltProgram("tools/vexnor-eventlog/vexnor-eventlog"); }

// The version 1 file kept as test data, copied into the root.
void PutVersion1Store(const fs::path& root) {
  fs::create_directories(root);
  fs::permissions(root, fs::perms::owner_all);
  fs::copy_file(fs::path(VEXNOR_EVENTLOG_TEST_DATA) / "eventlog-v1.db", root / "eventlog.db");
  fs::permissions(root / "eventlog.db", fs::perms::owner_read | fs::perms::owner_write);
}

// The record numbers and strings of a version 1 file, read with SQL of that
// version alone (not through the store).
std::map<std::int64_t, std::vector<std::string>> Version1Strings(const fs::path& file) {
  std::map<std::int64_t, std::vector<std::string>> entries;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db,
                               "SELECT e.record, s.text FROM entries e LEFT JOIN strings s ON s.record = e.record"
                               " ORDER BY e.record, s.position",
                               -1, &statement, nullptr),
            SQLITE_OK);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    auto& strings = entries[sqlite3_column_int64(statement, 0)];
    if (sqlite3_column_type(statement, 1) != SQLITE_NULL)
      strings.emplace_back(static_cast<const char*>(sqlite3_column_blob(statement, 1)),
                           static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return entries;
}

std::int64_t UserVersion(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
  std::int64_t version = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return version;
}

class EventStoreTest : public ::testing::Test {
protected:
  TestSupport::TTempRoot Root;
};

// The last N lines of `text`.
std::string LastLines(const std::string& text, std::size_t count) {
  std::size_t at = text.size();
  for (std::size_t seen = 0; at > 0 && seen <= count; --at)
    if (text[at - 1] == '\n' && ++seen > count) break;
  return text.substr(at);
}

// -n reads from the end, in batches that grow: what it prints is the tail of
// what the whole query prints, across the batches' edges, with each filter,
// for a file of either layout.
TEST_F(EventStoreTest, TheLastEntriesAreTheTailOfTheWholeQuery) {
  const char* sources[] = {"Vexnor Cron", "Vexnor_Cron", "vexnorcron"};
  const WORD types[] = {EVENTLOG_INFORMATION_TYPE, EVENTLOG_ERROR_TYPE, EVENTLOG_INFORMATION_TYPE,
                        EVENTLOG_WARNING_TYPE};
  for (int i = 0; i < 1000; ++i)
    ASSERT_NE(WriteEntry(sources[i % 3], types[i % 4], ("entry " + std::to_string(i)).c_str()), 0);
  const std::vector<std::vector<std::string>> filters = {{},
                                                         {"--json"},
                                                         {"--source", "Vexnor_Cron"},
                                                         {"--type", "warning"},
                                                         {"--after", "500"},
                                                         {"--source", "vexnorcron", "--type", "error", "--after", "10"},
                                                         {"--source", "Nobody"}};
  auto check = [&](const std::vector<std::string>& filter, std::size_t count) {
    SCOPED_TRACE(::testing::PrintToString(filter) + " -n " + std::to_string(count));
    std::vector<std::string> args{"query"};
    args.insert(args.end(), filter.begin(), filter.end());
    auto whole = TestSupport::Run(Tool(), args);
    ASSERT_EQ(whole.ExitCode, 0) << whole.Err;
    args.insert(args.end(), {"-n", std::to_string(count)});
    auto last = TestSupport::Run(Tool(), args);
    ASSERT_EQ(last.ExitCode, 0) << last.Err;
    EXPECT_EQ(last.Out, LastLines(whole.Out, count));
  };
  for (const auto& filter : filters)
    for (std::size_t count : {0, 1, 10, 16, 17, 48, 49, 500, 999, 1000, 5000}) check(filter, count);

  fs::remove_all(Root.Path());
  PutVersion1Store(Root.Path());
  for (std::size_t count : {0, 1, 10, 30, 100}) check({}, count);
}

// A version 1 file with a gap left by retention (records 1..18 gone) and a
// follower reading it: the first write of this code migrates it; every entry
// keeps its number and fields, the new one takes the next number, and the
// follower goes on with it.
TEST_F(EventStoreTest, FirstWriteMigratesAVersion1StoreKeepingEveryEntry) {
  PutVersion1Store(Root.Path());
  const fs::path file = Root.Path() / "eventlog.db";
  auto expected = Version1Strings(file);
  ASSERT_EQ(expected.size(), 30u);
  ASSERT_EQ(expected.begin()->first, 19);
  ASSERT_EQ(expected.rbegin()->first, 48);

  TestSupport::TChildProcess follower(Tool(), {"query", "--follow", "--json"});
  std::vector<std::string> followed;
  for (int i = 0; i < 30; ++i) {
    auto line = follower.ReadLine(15s);
    ASSERT_TRUE(line.has_value()) << follower.Err();
    followed.push_back(*line);
  }
  std::vector<TEventRecord> before = EventLog::Query();
  ASSERT_EQ(before.size(), 30u);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(followed[i], JsonLine(before[i]));
  const std::uint64_t usedBefore = EventLog::UsedSize();

  ASSERT_NE(WriteEntry("Vexnor Cron", "the first entry of the new code"), 0);
  EXPECT_EQ(UserVersion(file), 2);

  std::vector<TEventRecord> after = EventLog::Query();
  ASSERT_EQ(after.size(), 31u);
  for (std::size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(before[i].Record);
    EXPECT_EQ(after[i].Record, before[i].Record);
    EXPECT_EQ(after[i].TimeWritten, before[i].TimeWritten);
    EXPECT_EQ(after[i].Computer, before[i].Computer);
    EXPECT_EQ(after[i].Source, before[i].Source);
    EXPECT_EQ(after[i].EventType, before[i].EventType);
    EXPECT_EQ(after[i].Category, before[i].Category);
    EXPECT_EQ(after[i].EventId, before[i].EventId);
    EXPECT_EQ(after[i].DataSize, before[i].DataSize);
    EXPECT_EQ(after[i].Strings, expected[static_cast<std::int64_t>(after[i].Record)]);
  }
  EXPECT_EQ(after.back().Record, 49u);
  EXPECT_EQ(after.back().Strings, std::vector<std::string>{"the first entry of the new code"});
  EXPECT_EQ(EventLog::UsedSize(), usedBefore + EventLog::EntrySize(after.back()));

  auto next = follower.ReadLine(15s);
  ASSERT_TRUE(next.has_value()) << follower.Err();
  EXPECT_EQ(*next, JsonLine(after.back()));
  ASSERT_NE(WriteEntry("Vexnor Cron", "and the next"), 0);
  auto last = follower.ReadLine(15s);
  ASSERT_TRUE(last.has_value()) << follower.Err();
  EXPECT_EQ(last->rfind("{\"record\":50,", 0), 0u) << *last;
  follower.Signal(SIGTERM);
  EXPECT_EQ(follower.WaitForExit(10s), 0) << follower.Err();
}

// The page size of a store file, read with SQLite alone; -1 when unreadable.
std::int64_t PageSize(const fs::path& file) {
  sqlite3* db = nullptr;
  std::int64_t size = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      size = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return size;
}

// Alone with the file, the migration also moves it to 1 KiB pages; a clear
// of a version 1 file migrates it first and numbers go on.
TEST_F(EventStoreTest, MigrationAloneUsesSmallPagesAndClearKeepsTheNumbers) {
  PutVersion1Store(Root.Path());
  EventLog::Clear();
  ASSERT_NE(WriteEntry("Vexnor Cron", "after the clear"), 0);
  auto records = EventLog::Query();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Record, 49u);
  EXPECT_EQ(PageSize(Root.Path() / "eventlog.db"), 1024);
}

// A store made by its first entry has 1 KiB pages from the start, so that a
// small entry costs one page per commit.
TEST_F(EventStoreTest, ANewStoreHasSmallPages) {
  ASSERT_NE(WriteEntry("Vexnor Cron", "the first entry"), 0);
  EXPECT_EQ(PageSize(Root.Path() / "eventlog.db"), 1024);
}

// Whether the store file has the index on the time, read with SQLite alone.
bool HasTimeIndex(const fs::path& file) {
  sqlite3* db = nullptr;
  bool found = false;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'entries_by_time'", -1,
                           &statement, nullptr) == SQLITE_OK)
      found = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return found;
}

// A time window gives exactly the entries written in it, oldest or newest
// first and with a source, in a file of this version (read through its index
// on the time) and in one of version 2 (without it), also where the clock
// was set back: records 21 to 25 carry the times of records 6 to 10. A
// writer leaves a version 2 file as it is; Upgrade adds the index and leaves
// every entry as it was.
TEST_F(EventStoreTest, ATimeWindowGivesExactlyItsEntriesInEitherVersion) {
  const fs::path file = Root.Path() / "eventlog.db";
  for (int i = 1; i <= 40; ++i) ASSERT_NE(WriteEntry(i % 2 == 0 ? "Even" : "Odd", "entry " + std::to_string(i)), 0);
  EXPECT_EQ(UserVersion(file), 3);
  EXPECT_TRUE(HasTimeIndex(file));
  auto timeOf = [](std::int64_t record) {
    const std::int64_t step = record >= 21 && record <= 25 ? record - 15 : record;
    return 1'800'000'000'000 + step * 1000;
  };
  TestSupport::RunSql(file,
                      "UPDATE entries SET time_written = 1800000000000 + record * 1000;"
                      "UPDATE entries SET time_written = 1800000000000 + (record - 15) * 1000"
                      " WHERE record BETWEEN 21 AND 25;");

  struct TWindow {
    std::optional<std::int64_t> From, To;  // as records whose time they take
  };
  const std::vector<TWindow> windows = {
      {8, std::nullopt}, {std::nullopt, 12}, {8, 12}, {30, std::nullopt},
      {std::nullopt, 3}, {41, std::nullopt}, {12, 8}, {1, 40},
      {25, 25},
  };
  auto check = [&](const char* layout) {
    for (const auto& window : windows)
      for (auto order : {EventLog::TQueryOrder::OldestFirst, EventLog::TQueryOrder::NewestFirst})
        for (const std::optional<std::string>& source :
             {std::optional<std::string>(), std::optional<std::string>("Even")}) {
          EventLog::TQuery query;
          query.Order = order;
          query.Source = source;
          if (window.From) query.WrittenFrom = timeOf(*window.From);
          if (window.To) query.WrittenTo = timeOf(*window.To);
          std::vector<std::uint64_t> expected;
          for (std::int64_t record = 1; record <= 40; ++record) {
            if (source && record % 2 != 0) continue;
            if (query.WrittenFrom && timeOf(record) < *query.WrittenFrom) continue;
            if (query.WrittenTo && timeOf(record) > *query.WrittenTo) continue;
            expected.push_back(static_cast<std::uint64_t>(record));
          }
          if (order == EventLog::TQueryOrder::NewestFirst) std::reverse(expected.begin(), expected.end());
          std::vector<std::uint64_t> got;
          for (const auto& record : EventLog::Query(query)) got.push_back(record.Record);
          EXPECT_EQ(got, expected) << layout << ": from " << window.From.value_or(-1) << " to "
                                   << window.To.value_or(-1) << (source ? " Even" : "")
                                   << (order == EventLog::TQueryOrder::NewestFirst ? " newest first" : "");
        }
  };
  check("version 3");

  TestSupport::RunSql(file, "DROP INDEX entries_by_time; PRAGMA user_version=2;");
  check("version 2");
  const auto before = EventLog::Query();
  ASSERT_NE(WriteEntry("Odd", "entry 41"), 0);
  EXPECT_EQ(UserVersion(file), 2);
  EXPECT_FALSE(HasTimeIndex(file));
  TestSupport::RunSql(file, "DELETE FROM entries WHERE record = 41;");

  EXPECT_EQ(EventLog::Upgrade(), EventLog::TUpgrade::Upgraded);
  EXPECT_EQ(UserVersion(file), 3);
  EXPECT_TRUE(HasTimeIndex(file));
  const auto after = EventLog::Query();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(JsonLine(after[i]), JsonLine(before[i]));
  check("upgraded");
  EXPECT_EQ(EventLog::Upgrade(), EventLog::TUpgrade::AlreadyCurrent);
}

// An upgrade finds nothing to do without a log, and migrates a version 1
// file on its way, keeping every entry.
TEST_F(EventStoreTest, UpgradeWithoutALogDoesNothingAndTakesAVersion1FileAllTheWay) {
  EXPECT_EQ(EventLog::Upgrade(), EventLog::TUpgrade::NoLog);
  EXPECT_FALSE(fs::exists(Root.Path() / "eventlog.db"));

  PutVersion1Store(Root.Path());
  const fs::path file = Root.Path() / "eventlog.db";
  const auto expected = Version1Strings(file);
  EXPECT_EQ(EventLog::Upgrade(), EventLog::TUpgrade::Upgraded);
  EXPECT_EQ(UserVersion(file), 3);
  EXPECT_TRUE(HasTimeIndex(file));
  const auto records = EventLog::Query();
  ASSERT_EQ(records.size(), expected.size());
  for (const auto& record : records)
    EXPECT_EQ(record.Strings, expected.at(static_cast<std::int64_t>(record.Record))) << record.Record;
}

// This process's writer keeps its connection and what it knows of the store
// between entries. Whatever another connection does in between is seen by the
// writer's next entry: numbers go on without a gap or a repeat, and the size
// accounting and retention stay exact.
TEST_F(EventStoreTest, WhatAnotherConnectionChangesIsSeenByTheNextEntry) {
  const fs::path file = Root.Path() / "eventlog.db";
  struct TStep {
    const char* Name;
    std::function<void()> Change;
    std::uint64_t FirstKept;  // the oldest record left after the writer's next entry (0: not checked)
  };
  const std::vector<TStep> steps = {
      {"nothing", [] {}, 1},
      {"an entry of another connection",
       [&] {
         TEventStore other(file, TEventStore::TOpenMode::ExistingOnly, TEventStore::TClock::now() + 5s);
         EventLog::TNewEntry entry;
         entry.Computer = "elsewhere";
         entry.Source = "Other";
         entry.Strings = {"written by another connection"};
         ASSERT_TRUE(other.Append(entry));
       },
       1},
      {"a clear", [] { EventLog::Clear(); }, 6},
      {"many entries, then a lower maximum",
       [] {
         for (int i = 0; i < 60; ++i) ASSERT_NE(WriteEntry("Vexnor Cron", std::string(100, 'm')), 0);
         EventLog::SetMaximumSize(2048);
       },
       0},
      {"a higher maximum", [] { EventLog::SetMaximumSize(1024 * 1024); }, 0},
  };
  ASSERT_NE(WriteEntry("Vexnor Cron", "first"), 0);
  ASSERT_NE(WriteEntry("Vexnor Cron", "second"), 0);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Name);
    const std::uint64_t before = EventLog::Query().back().Record;
    step.Change();
    auto changed = EventLog::Query();
    const std::uint64_t next = (changed.empty() ? before : changed.back().Record) + 1;
    ASSERT_NE(WriteEntry("Vexnor Cron", step.Name), 0);
    auto records = EventLog::Query();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().Record, next);
    EXPECT_EQ(records.back().Strings, std::vector<std::string>{step.Name});
    if (step.FirstKept != 0) {
      EXPECT_EQ(records.front().Record, step.FirstKept);
    }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      total += EventLog::EntrySize(records[i]);
      if (i > 0) {
        EXPECT_EQ(records[i].Record, records[i - 1].Record + 1);
      }
    }
    EXPECT_EQ(EventLog::UsedSize(), total);
    EXPECT_LE(total, EventLog::MaximumSize());
  }
}

// The store's files on disk: eventlog.db with its -wal (the -shm is fixed).
std::uint64_t DiskUse(const fs::path& root) {
  std::uint64_t total = 0;
  for (const char* name : {"eventlog.db", "eventlog.db-wal"}) {
    std::error_code ec;
    auto size = fs::file_size(root / name, ec);
    if (!ec) total += size;
  }
  return total;
}

fs::path Writer() { return TestSupport::BuiltProgram("tests/platform/eventlog/eventlog_test_writer"); }

// Eight writer processes and a follower at once: the file and its WAL stay
// within the maximum plus a few MiB throughout, and nothing is lost: every
// entry was acknowledged, and what is kept is an unbroken run of record
// numbers up to the last one written (retention took the oldest only), each
// writer's entries in its order.
TEST_F(EventStoreTest, DiskStaysBoundedUnderEightWritersAndAFollowerAndNothingIsLost) {
  constexpr int Writers = 8;
  constexpr int PerWriter = 4000;
  constexpr std::uint64_t Maximum = 1024 * 1024;
  EventLog::SetMaximumSize(Maximum);
  TestSupport::TChildProcess follower(Tool(), {"query", "--follow"});

  std::atomic<bool> writing{true};
  std::atomic<std::uint64_t> peak{0};
  // A measurement, not a wait: the size is sampled while the writers run.
  std::thread sampler([&] {
    while (writing.load()) {
      peak.store(std::max(peak.load(), DiskUse(Root.Path())));
      std::this_thread::sleep_for(10ms);
    }
  });
  std::vector<std::unique_ptr<TestSupport::TChildProcess>> writers;
  for (int i = 0; i < Writers; ++i) {
    std::string tag = "W";
    tag += std::to_string(i);
    writers.push_back(std::make_unique<TestSupport::TChildProcess>(
        Writer(), std::vector<std::string>{tag, "1", std::to_string(PerWriter)}));
  }
  for (auto& writer : writers) EXPECT_EQ(writer->WaitForExit(200s), 0) << writer->Err();
  writing.store(false);
  sampler.join();
  follower.Signal(SIGTERM);
  EXPECT_EQ(follower.WaitForExit(10s), 0) << follower.Err();

  EXPECT_LE(peak.load(), Maximum + 6u * 1024 * 1024);
  auto records = EventLog::Query();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().Record, static_cast<std::uint64_t>(Writers) * PerWriter);
  EXPECT_EQ(records.back().Record - records.front().Record + 1, records.size());
  std::map<std::string, int> last;
  for (const auto& record : records) {
    ASSERT_EQ(record.Strings.size(), 1u);
    std::istringstream text(record.Strings[0]);
    std::string writer;
    int thread = -1, n = -1;
    text >> writer >> thread >> n;
    auto found = last.find(writer);
    if (found != last.end()) {
      ASSERT_EQ(n, found->second + 1) << writer;
    }
    last[writer] = n;
  }
  for (const auto& [writer, n] : last) EXPECT_EQ(n, PerWriter - 1) << writer;
}

// A reader that keeps its snapshot open (a follower descheduled on a busy
// machine) while two writer processes fill the WAL past the checkpoint
// threshold: the checkpoint that waits for the reader must not hold the write
// lock so long that the other writer runs out of its bound and loses entries.
TEST_F(EventStoreTest, AReaderHoldingItsSnapshotMakesNoWriterLoseEntries) {
  TestSupport::TChildProcess first(Writer(), {"R0", "1", "1"});
  ASSERT_EQ(first.WaitForExit(30s), 0) << first.Err();
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2((Root.Path() / "eventlog.db").c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr), SQLITE_OK);
  TestSupport::TChildProcess a(Writer(), {"A", "1", "3000"});
  TestSupport::TChildProcess b(Writer(), {"B", "1", "3000"});
  // The snapshot is held until both writers are done: their entries all fit
  // into the WAL behind it, whatever the checkpoints manage.
  EXPECT_EQ(a.WaitForExit(120s), 0) << a.Err();
  EXPECT_EQ(b.WaitForExit(120s), 0) << b.Err();
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  EXPECT_EQ(EventLog::Query().size(), 6001u);
}

// A writer killed with SIGKILL while it writes leaves a store that opens,
// passes SQLite's integrity check and holds every entry it acknowledged.
TEST_F(EventStoreTest, WriterKilledMidWriteLeavesEveryAcknowledgedEntry) {
  TestSupport::TChildProcess writer(Writer(), {"K", "2", "1000000", "ack"});
  std::set<std::string> acknowledged;
  while (acknowledged.size() < 3000) {
    auto line = writer.ReadLine(30s);
    ASSERT_TRUE(line.has_value()) << writer.Err();
    acknowledged.insert(*line);
  }
  writer.Signal(SIGKILL);
  EXPECT_EQ(writer.WaitForExit(10s), 128 + SIGKILL);
  // Lines printed before the kill but not read yet count as acknowledged too.
  std::istringstream rest(writer.Unread());
  for (std::string line; std::getline(rest, line);) acknowledged.insert(line);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((Root.Path() / "eventlog.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "ok");
  sqlite3_finalize(statement);
  sqlite3_close(db);

  std::set<std::string> stored;
  for (const auto& record : EventLog::Query()) stored.insert(record.Strings.at(0));
  for (const auto& text : acknowledged) EXPECT_EQ(stored.count(text), 1u) << text;
  ASSERT_NE(WriteEntry("Vexnor Cron", "after the kill"), 0);
}

// A follower goes on across a clear and across retention dropping entries it
// has already printed: each new entry comes once, under its own number.
TEST_F(EventStoreTest, FollowerGoesOnAcrossClearAndRetention) {
  ASSERT_NE(WriteEntry("Vexnor Cron", "first"), 0);
  TestSupport::TChildProcess follower(Tool(), {"query", "--follow", "--json"});
  auto expect = [&](const std::string& text, std::uint64_t record) {
    auto line = follower.ReadLine(15s);
    ASSERT_TRUE(line.has_value()) << follower.Err();
    EXPECT_EQ(line->rfind("{\"record\":" + std::to_string(record) + ",", 0), 0u) << *line;
    EXPECT_NE(line->find("\"strings\":[\"" + text + "\"]"), std::string::npos) << *line;
  };
  expect("first", 1);
  EventLog::Clear();
  ASSERT_NE(WriteEntry("Vexnor Cron", "after the clear"), 0);
  expect("after the clear", 2);
  EventLog::SetMaximumSize(400);
  for (int i = 0; i < 10; ++i) {
    ASSERT_NE(WriteEntry("Vexnor Cron", "kept " + std::to_string(i)), 0);
    expect("kept " + std::to_string(i), 3u + static_cast<std::uint64_t>(i));
  }
  EXPECT_LT(EventLog::Query().size(), 10u);  // retention took some already
  follower.Signal(SIGTERM);
  EXPECT_EQ(follower.WaitForExit(10s), 0) << follower.Err();
  EXPECT_EQ(follower.Unread(), "");
}

}  // namespace
