#include "platform/sqlite/SqliteConnection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Exception.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using Sqlite::TSqliteConnection;
using namespace std::chrono_literals;

std::unique_ptr<TSqliteConnection> Connect(const fs::path& file, TSqliteConnection::TAccess access) {
  return std::make_unique<TSqliteConnection>(file, access, TSqliteConnection::TStoreNames{"the registry"}, 0ms);
}

fs::path Helper() { return TestSupport::BuiltProgram("tests/platform/sqlite/sqlite_test_helper"); }

// What the helper printed, without the line end.
std::string HelperSays(const std::vector<std::string>& args) {
  TestSupport::TChildProcess helper(Helper(), args);
  EXPECT_EQ(helper.WaitForExit(), 0) << helper.Err();
  std::string out = helper.Out();
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool HoldsAttackerTable(TSqliteConnection& db) {
  sqlite3_stmt* statement = db.Prepared("SELECT count(*) FROM sqlite_master WHERE name = 'attacker'");
  bool found = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int64(statement, 0) > 0;
  sqlite3_reset(statement);
  return found;
}

struct TJournalCase {
  const char* Name;
  const char* Pragma;
  std::vector<const char*> Beside;  // the files SQLite keeps beside the store during a write
};

// SQLite opens the store through the root's descriptor, and so its journal,
// WAL and shared-memory files too: with the root moved away and another
// folder in its place, all of them stay beside the store, and the store's
// locks are the ones another process sees.
TEST(SqliteConnection, TheStoreAndTheFilesBesideItStayInTheFolderThatWasChecked) {
  const TJournalCase cases[] = {
      {"write-ahead log", "PRAGMA journal_mode=WAL", {"-wal", "-shm"}},
      {"rollback journal", "PRAGMA journal_mode=DELETE", {"-journal"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestSupport::TTempRoot root;
    auto db = Connect(root.Path() / "registry.db", TSqliteConnection::TAccess::ReadWriteCreate);
    db->Execute(c.Pragma);
    const fs::path moved = root.Path().parent_path() / "moved";
    fs::rename(root.Path(), moved);
    ASSERT_TRUE(fs::create_directory(root.Path()));

    db->Execute("BEGIN IMMEDIATE; CREATE TABLE marker(a); INSERT INTO marker VALUES (1);");
    for (const char* beside : c.Beside) {
      SCOPED_TRACE(beside);
      EXPECT_TRUE(fs::is_regular_file(moved / (std::string("registry.db") + beside)));
    }
    EXPECT_TRUE(fs::is_empty(root.Path()));
    const std::string store = (moved / "registry.db").string();
    EXPECT_EQ(HelperSays({"lock", store}), "locked");
    db->Execute("COMMIT");
    EXPECT_EQ(HelperSays({"lock", store}), "free");
    EXPECT_EQ(HelperSays({"rows", store, "marker"}), "1");
    EXPECT_TRUE(fs::is_empty(root.Path()));
  }
}

// Another user who may write the folder above the root exchanges the root
// with a folder of their own, holding their own store, as fast as they can
// while the store is opened again and again: each open is refused, or opens
// the real store, never theirs.
TEST(SqliteConnection, ARootSwappedByAnotherUserIsNeverTheStoreOpened) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  TestSupport::TTempRoot temp;
  const fs::path work = temp.Path().parent_path();
  const fs::path up = work / "up";
  const fs::path root = up / "root";
  const fs::path theirs = up / "theirs";
  ASSERT_EQ(::chmod(work.c_str(), 0755), 0);
  ASSERT_TRUE(fs::create_directories(root));
  ASSERT_TRUE(fs::create_directories(theirs));
  ::chmod(root.c_str(), 0700);
  Connect(root / "registry.db", TSqliteConnection::TAccess::ReadWriteCreate)->Execute("CREATE TABLE genuine(a)");
  Connect(theirs / "registry.db", TSqliteConnection::TAccess::ReadWriteCreate)->Execute("CREATE TABLE attacker(a)");
  for (const fs::path& path : {up, theirs, theirs / "registry.db"})
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;

  TestSupport::TChildProcess swapper(
      Helper(), {"swap", root.string(), theirs.string()},
      {.Input = TestSupport::TChildInput::Pipe, .User = TestSupport::TChildUser::Nobody});
  ASSERT_TRUE(swapper.WaitForOutput("swapping\n")) << swapper.Err();
  int opened = 0, refused = 0, theirsOpened = 0;
  std::string refusal;
  for (auto end = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < end;) {
    try {
      auto db = Connect(root / "registry.db", TSqliteConnection::TAccess::ReadOnly);
      ++opened;
      if (HoldsAttackerTable(*db)) ++theirsOpened;
    } catch (const EOSError& error) {
      ++refused;
      refusal = error.Message();
    }
  }
  swapper.CloseInput();
  ASSERT_EQ(swapper.WaitForExit(), 0) << swapper.Err();
  ASSERT_EQ(swapper.Out().rfind("swapping\nswaps ", 0), 0u) << swapper.Out();
  EXPECT_NE(swapper.Out(), "swapping\nswaps 0\n") << "the folders were never exchanged";

  EXPECT_EQ(theirsOpened, 0) << "of " << opened << " opens, " << refused << " refused";
  EXPECT_GT(refused, 0);
  EXPECT_EQ(refusal, "The folder '" + up.string() + "' above the platform root '" + root.string() +
                         "' is owned by user 65534, not by root");
}

}  // namespace
