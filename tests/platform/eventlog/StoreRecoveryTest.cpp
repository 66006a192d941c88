// A damaged event log is set aside and a new one started in its place, by a
// writer or by the tool, once however many find it; a store made by a newer
// version is refused and left as it is; a clear on a full disk frees the
// log's room.
#include "platform/eventlog/StoreRecovery.h"

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/eventlog/EventLog.h"
#include "platform/eventlog/EventLogReader.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EventLogTesting.h"
#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/SqlFile.h"
#include "tests/support/TempRoot.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using TestSupport::WriteEntry;
namespace fs = std::filesystem;

fs::path Tool() { return TestSupport::BuiltProgram("tools/vexnor-eventlog/vexnor-eventlog"); }
fs::path Writer() { return TestSupport::BuiltProgram("tests/platform/eventlog/eventlog_test_writer"); }

void WriteAt(const fs::path& file, std::streamoff at, const std::string& bytes) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(at);
  out << bytes;
}

// Runs SQL on the store with SQLite itself, as an outsider would.
// The files of the root whose names say they were set aside as damaged.
std::vector<fs::path> SetAside(const fs::path& root) {
  static const std::regex name(R"(eventlog\.db\.damaged-\d{8}T\d{6}Z(-\d+)?)");
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(root))
    if (std::regex_match(entry.path().filename().string(), name)) found.push_back(entry.path());
  return found;
}

class StoreRecoveryTest : public ::testing::Test {
protected:
  fs::path Store() const { return Root.Path() / "eventlog.db"; }

  // Entries "old 0 0".."old 0 N-1" written by a process of their own, then
  // moved from the WAL into the file, and the WAL gone.
  void WriteOld(int count) {
    auto run = TestSupport::Run(Writer(), {"old", "1", std::to_string(count)});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    TestSupport::RunSql(Store(), "PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_FALSE(fs::exists(Store().string() + "-wal"));
  }

  // The new log's first entry: the platform's warning naming `aside`.
  void ExpectStartedAfresh(const EventLog::TEventRecord& first, const fs::path& aside, std::uint64_t record) {
    EXPECT_EQ(first.Record, record);
    EXPECT_EQ(first.Source, "EventLog");
    EXPECT_EQ(first.EventType, EVENTLOG_WARNING_TYPE);
    EXPECT_THAT(first.Strings, ElementsAre(EventLog::SetAsideText(Store(), aside)));
  }

  void ClearOnAFullDisk();

  TestSupport::TTempRoot Root;
};

// What finds the damage: a writer in this process, or the tool.
enum class TFinder { Writer, ToolQuery, ToolClear, ToolLimit };

struct TDamage {
  const char* Name;
  // Damages the store once five entries (records 1..5) are in it, closed.
  std::function<void(const fs::path& store)> Make;
  std::uint64_t FirstRecord;  // of the new log
};

// Each damaged form, found by each finder: the file is set aside with its
// bytes as found, and the new log begins with the warning, numbered above
// what the old file still shows, followed by what the finder wrote.
TEST_F(StoreRecoveryTest, EachDamagedFormIsSetAsideAndANewLogStarted) {
  const TDamage damages[] = {
      // Only the header and the schema page are left.
      {"truncated", [](const fs::path& store) { fs::resize_file(store, 1024); }, 1},
      {"overwritten", [](const fs::path& store) { WriteAt(store, 0, std::string(4096, 'x')); }, 1},
      {"zeroed", [](const fs::path& store) { WriteAt(store, 0, std::string(fs::file_size(store), '\0')); }, 1},
      {"missing its entries", [](const fs::path& store) { TestSupport::RunSql(store, "DROP TABLE entries"); }, 1},
      // A cleared log keeps its next number in its settings, which still show it.
      {"missing its entries after a clear",
       [](const fs::path& store) {
         EventLog::Clear();
         TestSupport::RunSql(store, "DROP TABLE entries");
       },
       6},
      {"missing its settings", [](const fs::path& store) { TestSupport::RunSql(store, "DROP TABLE settings"); }, 6},
  };
  for (const auto& damage : damages) {
    for (TFinder finder : {TFinder::Writer, TFinder::ToolQuery, TFinder::ToolClear, TFinder::ToolLimit}) {
      SCOPED_TRACE(std::string(damage.Name) + ", found by finder " + std::to_string(static_cast<int>(finder)));
      fs::remove_all(Root.Path());
      WriteOld(5);
      damage.Make(Store());
      const std::string damaged = TestSupport::ReadFile(Store());

      std::vector<std::string> after;
      switch (finder) {
        case TFinder::Writer:
          ASSERT_NE(WriteEntry("Vexnor Cron", "after"), 0);
          after = {"after"};
          break;
        case TFinder::ToolQuery: {
          auto run = TestSupport::Run(Tool(), {"query"});
          EXPECT_EQ(run.ExitCode, 0) << run.Err;
          EXPECT_THAT(run.Out, HasSubstr("EventLog"));
          EXPECT_THAT(run.Out, HasSubstr("was found damaged and set aside as"));
          break;
        }
        case TFinder::ToolClear: {
          auto run = TestSupport::Run(Tool(), {"clear"});
          EXPECT_EQ(run.ExitCode, 0) << run.Err;
          break;
        }
        case TFinder::ToolLimit: {
          auto run = TestSupport::Run(Tool(), {"limit", "100000"});
          EXPECT_EQ(run.ExitCode, 0) << run.Err;
          EXPECT_EQ(EventLog::MaximumSize(), 100000u);
          break;
        }
      }
      auto aside = SetAside(Root.Path());
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_TRUE(TestSupport::ReadFile(aside[0]) == damaged) << "the set-aside file is not as it was found";
      auto records = EventLog::Query();
      if (finder == TFinder::ToolClear) {
        // The clear ran on the new log, and numbers go on past its warning.
        EXPECT_TRUE(records.empty());
        ASSERT_NE(WriteEntry("Vexnor Cron", "after"), 0);
        records = EventLog::Query();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Record, damage.FirstRecord + 1);
        continue;
      }
      ASSERT_EQ(records.size(), 1 + after.size());
      ExpectStartedAfresh(records[0], aside[0], damage.FirstRecord);
      for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(records[1 + i].Record, damage.FirstRecord + 1 + i);
        EXPECT_EQ(records[1 + i].Strings, std::vector<std::string>{after[i]});
      }
    }
  }
}

// The file is damaged while this process has it open, with entries in the
// WAL beside it, and the tool finds it: both are set aside as they were, and
// this process's next entry goes to the new log.
TEST_F(StoreRecoveryTest, AStoreDamagedWhileOpenGoesAsideWithItsWal) {
  for (int i = 0; i < 3; ++i) ASSERT_NE(WriteEntry("Vexnor Cron", "old"), 0);
  // The file's first page back in the file, then a WAL that holds an entry
  // but not that page: the header overwritten below is the one read.
  TestSupport::RunSql(Store(), "PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_NE(WriteEntry("Vexnor Cron", "in the WAL"), 0);
  const std::string wal = TestSupport::ReadFile(Store().string() + "-wal");
  ASSERT_FALSE(wal.empty());
  WriteAt(Store(), 0, std::string(100, 'x'));
  const std::string damaged = TestSupport::ReadFile(Store());

  auto run = TestSupport::Run(Tool(), {"query"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  ASSERT_NE(WriteEntry("Vexnor Cron", "after"), 0);
  auto aside = SetAside(Root.Path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(TestSupport::ReadFile(aside[0]) == damaged) << "the set-aside file is not as it was found";
  EXPECT_TRUE(TestSupport::ReadFile(aside[0].string() + "-wal") == wal) << "the set-aside WAL is not as it was found";
  auto records = EventLog::Query();
  ASSERT_EQ(records.size(), 2u);
  ExpectStartedAfresh(records[0], aside[0], 1);
  EXPECT_EQ(records[1].Strings, std::vector<std::string>{"after"});
}

// A table dropped under a process that keeps its connection: its next
// entry finds the store damaged, not merely failing, and is stored.
TEST_F(StoreRecoveryTest, ATableDroppedUnderAnOpenConnectionLosesNoEntry) {
  for (const char* table : {"entries", "settings"}) {
    SCOPED_TRACE(table);
    fs::remove_all(Root.Path());
    ASSERT_NE(WriteEntry("Vexnor Cron", "old"), 0);
    TestSupport::RunSql(Store(), (std::string("DROP TABLE ") + table).c_str());
    ASSERT_NE(WriteEntry("Vexnor Cron", "after"), 0);
    auto aside = SetAside(Root.Path());
    ASSERT_EQ(aside.size(), 1u);
    auto records = EventLog::Query();
    ASSERT_EQ(records.size(), 2u);
    ExpectStartedAfresh(records[0], aside[0], std::string(table) == "entries" ? 1 : 2);
    EXPECT_EQ(records[1].Strings, std::vector<std::string>{"after"});
  }
}

// Two processes of eight threads each start writing on a damaged file: it
// is set aside once, the new log has one warning, first, and every entry of
// both after it.
TEST_F(StoreRecoveryTest, TwoProcessesFindingTheDamageTogetherSetItAsideOnce) {
  WriteOld(5);
  WriteAt(Store(), 0, std::string(4096, 'x'));
  TestSupport::TChildProcess a(Writer(), {"A", "8", "20"});
  TestSupport::TChildProcess b(Writer(), {"B", "8", "20"});
  EXPECT_EQ(a.WaitForExit(60s), 0) << a.Err();
  EXPECT_EQ(b.WaitForExit(60s), 0) << b.Err();

  auto aside = SetAside(Root.Path());
  ASSERT_EQ(aside.size(), 1u);
  auto records = EventLog::Query();
  ASSERT_EQ(records.size(), 1u + 2 * 8 * 20);
  ExpectStartedAfresh(records[0], aside[0], 1);
  for (std::size_t i = 1; i < records.size(); ++i) {
    EXPECT_EQ(records[i].Source, "Writer");
    EXPECT_EQ(records[i].Record, i + 1);
  }
}

// A follower reading the log when it is found damaged goes on with the new
// log: it prints the warning and what comes after.
TEST_F(StoreRecoveryTest, TheFollowerFollowsTheNewLog) {
  ASSERT_NE(WriteEntry("Vexnor Cron", "before"), 0);
  TestSupport::TChildProcess follower(Tool(), {"query", "--follow"});
  auto before = follower.ReadLine(10s);
  ASSERT_TRUE(before.has_value()) << follower.Err();
  EXPECT_THAT(*before, HasSubstr("before"));

  // The WAL emptied first, so that the damaged first page is read again.
  TestSupport::RunSql(Store(), "PRAGMA wal_checkpoint(TRUNCATE)");
  WriteAt(Store(), 0, std::string(100, 'x'));
  ASSERT_NE(WriteEntry("Vexnor Cron", "after"), 0);
  auto warning = follower.ReadLine(10s);
  ASSERT_TRUE(warning.has_value()) << follower.Err();
  EXPECT_THAT(*warning, HasSubstr("EventLog"));
  EXPECT_THAT(*warning, HasSubstr("was found damaged and set aside as"));
  auto after = follower.ReadLine(10s);
  ASSERT_TRUE(after.has_value()) << follower.Err();
  EXPECT_THAT(*after, HasSubstr("after"));
  follower.Signal(SIGTERM);
  EXPECT_EQ(follower.WaitForExit(10s), 0) << follower.Err();
  EXPECT_EQ(SetAside(Root.Path()).size(), 1u);
}

// A store of a newer version is no damage: every finder refuses it and
// leaves its bytes as they were, with nothing set aside.
TEST_F(StoreRecoveryTest, ANewerVersionIsRefusedAndLeftAlone) {
  WriteOld(2);
  TestSupport::RunSql(Store(), "PRAGMA user_version=4");
  const std::string kept = TestSupport::ReadFile(Store());
  const std::string refusal =
      "vexnor-eventlog: Cannot read the event log '" + Store().string() + "' (made by a newer version)\n";

  EXPECT_EQ(WriteEntry("Vexnor Cron", "refused"), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"query"}, {"clear"}, {"limit", "100000"}, {"upgrade"}}) {
    SCOPED_TRACE(args[0]);
    auto run = TestSupport::Run(Tool(), args);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, refusal);
  }
  EXPECT_EQ(TestSupport::ReadFile(Store()), kept);
  EXPECT_TRUE(SetAside(Root.Path()).empty());
}

// A full disk is no damage either, and the log is left where it is; a clear
// then frees the entries' room, and numbers go on; also in a root whose name
// holds what a URI would take for its own ('?', '#', '%').
TEST_F(StoreRecoveryTest, ClearOnAFullDiskFreesTheRoom) {
  for (const std::string name : {"root", "odd?immutable=0#%41"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path root = Root.Path().parent_path() / name;
    ::setenv("VEXNOR_ROOT", root.c_str(), 1);
    ClearOnAFullDisk();
  }
}

void StoreRecoveryTest::ClearOnAFullDisk() {
  // Built by appending: g++ 12 at -O3 warns falsely on "..." + std::string.
  const auto quoted = [](const std::filesystem::path& path) {
    std::string text = "\"";
    text += path.string();
    text += '"';
    return text;
  };
  const std::string tool = quoted(Tool());
  const std::string writer = quoted(Writer());
  // One entry of 60 KB: room enough, once freed, for a new log and its WAL index.
  // The tool closes the log last, which leaves no WAL, then the disk fills.
  auto run = TestSupport::RunOnSmallDisk(writer + " " + std::string(60000, 'o') + " 1 1 || exit 1\n" + tool +
                                         " limit 100000 >/dev/null || exit 1\n"
                                         "fill\n" +
                                         tool + " limit 200000\necho \"limit $?\"\n" + tool +
                                         " clear\necho \"clear $?\"\n" + tool + " query\n" + writer +
                                         " new 1 1\necho \"write $?\"\n" + tool + " query --json\n");
  if (!run) GTEST_SKIP() << "this machine does not let the test mount a small disk";
  EXPECT_THAT(run->Err, HasSubstr(": The disk is full\n"));
  EXPECT_THAT(run->Err, ::testing::Not(HasSubstr("damaged")));
  EXPECT_THAT(run->Out, HasSubstr("limit 1\nclear 0\nwrite 0\n{\"record\":2,"));
  EXPECT_THAT(run->Out, HasSubstr(R"("strings":["new 0 0"])"));
  EXPECT_THAT(run->Out, ::testing::Not(HasSubstr("damaged")));
}

}  // namespace
