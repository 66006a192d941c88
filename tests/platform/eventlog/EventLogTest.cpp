/*
 * Exercises the writing side of the event log through RegisterEventSourceA, ReportEventA and
 * DeregisterEventSource, and reads the results back with EventLog::Query. It covers the stored
 * fields, handle checks, faults of the store, and writers in several threads and processes. The
 * fault tests share one course: break the root or store, expect a write to fail without a long
 * wait, remove the fault, and expect the next write to succeed in the same process. That last step
 * matters because a connection opened earlier may still refer to a file that is gone.
 */
#include "platform/eventlog/EventLog.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "platform/eventlog/EventLogReader.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EventLogTesting.h"
#include "tests/support/TempRoot.h"

namespace {

using namespace std::chrono_literals;
using EventLog::TEventRecord;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using TestSupport::WriteEntry;
namespace fs = std::filesystem;

// Gives the value expected in Computer; the buffer keeps a zero at its end even for a name that
// fills it.
std::string Hostname() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// Builds the same UTC form the store uses, to the millisecond: 1234 ms after the epoch gives
// 1970-01-01T00:00:01.234Z. Every field is padded to a fixed width, so comparing two such texts as
// strings compares the times.
std::string TimeText(std::chrono::system_clock::time_point at) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

std::vector<std::string> Texts(const std::vector<TEventRecord>& records) {
  std::vector<std::string> texts;
  for (const auto& record : records) texts.push_back(record.Strings.empty() ? "<none>" : record.Strings[0]);
  return texts;
}

class EventLogTest : public ::testing::Test {
protected:
  // The store's path under the current root, for tests that reach the file without going through
  // EventLog.
  fs::path Store() const { return Root.Path() / "eventlog.db"; }
  TestSupport::TTempRoot Root;
};

// ---------------------------------------------------------------------------
// Every field of an entry as written.

struct TFieldCase {
  const char* Name;
  const char* Source;
  WORD Type;
  WORD Category;
  DWORD EventId;
  std::vector<std::string> Strings;
  // Only the length is compared afterwards, not the bytes.
  DWORD DataSize;
};

void PrintTo(const TFieldCase& c, std::ostream* out) { *out << c.Name; }

class EventLogFieldTest : public EventLogTest, public ::testing::WithParamInterface<TFieldCase> {};

TEST_P(EventLogFieldTest, StoresEveryFieldExactly) {
  const TFieldCase& c = GetParam();
  std::vector<const char*> strings;
  for (const auto& text : c.Strings) strings.push_back(text.c_str());
  // ReportEventA is told DataSize bytes lie here, so no row may ask for more than 64.
  char rawData[64] = {};

  // Taken before registration and again after deregistration, so the entry's time must fall
  // between the two. The bounds are inclusive, since all three may share one millisecond.
  auto before = TimeText(std::chrono::system_clock::now());
  HANDLE handle = RegisterEventSourceA(nullptr, c.Source);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(ReportEventA(handle, c.Type, c.Category, c.EventId, nullptr, static_cast<WORD>(strings.size()), c.DataSize,
                         strings.data(), c.DataSize > 0 ? rawData : nullptr),
            0);
  EXPECT_NE(DeregisterEventSource(handle), 0);
  auto after = TimeText(std::chrono::system_clock::now());

  auto records = EventLog::Query();
  ASSERT_EQ(records.size(), 1u);
  const TEventRecord& r = records[0];
  // Exactly one entry in a new store, so its number must be 1.
  EXPECT_EQ(r.Record, 1u);
  EXPECT_THAT(r.TimeWritten,
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"));
  EXPECT_LE(before, r.TimeWritten);
  EXPECT_LE(r.TimeWritten, after);
  EXPECT_EQ(r.Computer, Hostname());
  EXPECT_EQ(r.Source, c.Source);
  EXPECT_EQ(r.EventType, c.Type);
  EXPECT_EQ(r.Category, c.Category);
  EXPECT_EQ(r.EventId, c.EventId);
  EXPECT_EQ(r.Strings, c.Strings);
  EXPECT_EQ(r.DataSize, c.DataSize);
}

// The rows cover an empty text, an empty string between two others, no strings at all, and an
// event id with its top bit set, which a signed 32-bit reading would turn negative.
INSTANTIATE_TEST_SUITE_P(
    EventLogEntries, EventLogFieldTest,
    ::testing::Values(
        TFieldCase{"StartEntry", "Vexnor Cron", EVENTLOG_INFORMATION_TYPE, 0, 0, {"Service started"}, 0},
        TFieldCase{"ServiceFailure",
                   "Vexnor_Cron",
                   EVENTLOG_ERROR_TYPE,
                   0,
                   0,
                   {"Service failed on execute: Failed to get data for 'Logging'"},
                   0},
        TFieldCase{"ApplicationFailure", "vexnorcron", EVENTLOG_ERROR_TYPE, 0, 0, {"Socket Error # 10061"}, 0},
        TFieldCase{"EmptyText", "Vexnor Cron", EVENTLOG_INFORMATION_TYPE, 0, 0, {""}, 0},
        TFieldCase{"EveryByte", "Vexnor Cron", EVENTLOG_INFORMATION_TYPE, 0, 0, {TestSupport::AllBytes()}, 0},
        TFieldCase{"OtherFields", "Other source", EVENTLOG_WARNING_TYPE, 7, 0xDEADBEEF, {"one", "", "three"}, 16},
        TFieldCase{"NoStrings", "Other source", EVENTLOG_INFORMATION_TYPE, 0, 0, {}, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(EventLogTest, TextEndsAtItsFirstZeroByte) {
  // The octal escape ends at the 'a', so the array holds a real zero byte. The strings are passed
  // as bare pointers with no length, so whatever follows that byte cannot reach the store.
  const char text[] = "http://example.test/cron.phpbefore\0after";
  ASSERT_NE(WriteEntry("Vexnor Cron", EVENTLOG_INFORMATION_TYPE, text), 0);
  EXPECT_THAT(Texts(EventLog::Query()), ElementsAre("http://example.test/cron.phpbefore"));
}

TEST_F(EventLogTest, FourMebibyteTextIsStoredWhole) {
  // Within a quarter of the default 20 MiB, so it is kept whole.
  std::string text = TestSupport::AllBytes(4u * 1024u * 1024u);
  ASSERT_NE(WriteEntry("Vexnor Cron", text), 0);
  auto records = EventLog::Query();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].Strings.size(), 1u);
  EXPECT_EQ(records[0].Strings[0].size(), text.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both four-mebibyte texts.
  EXPECT_TRUE(records[0].Strings[0] == text);
}

TEST_F(EventLogTest, StoreAndRootAreCreatedOwnerOnly) {
  ASSERT_NE(WriteEntry("Vexnor Cron", "Service started"), 0);
  struct stat info {};
  ASSERT_EQ(::stat(Root.Path().c_str(), &info), 0);
  // The mask drops the file-type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const char* name : {"eventlog.db", "eventlog.db-wal", "eventlog.db-shm"}) {
    if (::stat((Root.Path() / name).c_str(), &info) != 0) continue;  // -wal/-shm may come and go
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
}

// ---------------------------------------------------------------------------
// Handles.

TEST_F(EventLogTest, RegistrationNeedsTheLocalComputerAndASource) {
  // Resetting the last error before each call keeps a code left by an earlier one from passing the
  // check.
  SetLastError(0);
  EXPECT_EQ(RegisterEventSourceA("otherhost", "Vexnor Cron"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_EQ(RegisterEventSourceA(nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(EventLogTest, UnusableHandlesLoseTheEntryWithoutHarm) {
  const char* strings[] = {"lost"};
  HANDLE closed = RegisterEventSourceA(nullptr, "Vexnor Cron");
  ASSERT_NE(closed, nullptr);
  EXPECT_NE(DeregisterEventSource(closed), 0);

  // A null handle, one already deregistered and one never issued. All three must be recognised
  // without being followed as pointers, since the last points at nothing.
  for (HANDLE handle : {static_cast<HANDLE>(nullptr), closed, reinterpret_cast<HANDLE>(0x1234)}) {
    SetLastError(0);
    EXPECT_EQ(ReportEventA(handle, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DeregisterEventSource(handle), 0);
  }
  EXPECT_THAT(EventLog::Query(), IsEmpty());
}

TEST_F(EventLogTest, HandlesAreIndependent) {
  HANDLE cron = RegisterEventSourceA(nullptr, "Vexnor Cron");
  HANDLE service = RegisterEventSourceA(nullptr, "Vexnor_Cron");
  ASSERT_NE(cron, service);
  const char* a[] = {"a"};
  const char* b[] = {"b"};
  // The handle registered second writes first and is then closed; the other must still work, and
  // the records must follow the order of writing, not of registration.
  EXPECT_NE(ReportEventA(service, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, a, nullptr), 0);
  DeregisterEventSource(service);
  EXPECT_NE(ReportEventA(cron, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, b, nullptr), 0);
  DeregisterEventSource(cron);
  auto records = EventLog::Query();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Source, "Vexnor_Cron");
  EXPECT_EQ(records[1].Source, "Vexnor Cron");
}

// ---------------------------------------------------------------------------
// A store that cannot be written: the entry is lost, the caller returns
// promptly, and once the fault is gone the next entry is stored.

struct TFaultCase {
  const char* Name;
  // Runs before the write under test and leaves the root or store in its broken state.
  std::function<void(const fs::path& root)> Make;
};

void PrintTo(const TFaultCase& c, std::ostream* out) { *out << c.Name; }

class EventLogFaultTest : public EventLogTest, public ::testing::WithParamInterface<TFaultCase> {};

// The temporary stream is closed at the end of the statement, so the content is on file when this
// returns. The folder must already exist.
void WriteFile(const fs::path& file, const std::string& content) { std::ofstream(file, std::ios::binary) << content; }

// The steady clock keeps a change of the system time from upsetting the three-second bound.
TEST_P(EventLogFaultTest, EntryIsLostPromptlyAndTheNextOneStored) {
  GetParam().Make(Root.Path());

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(WriteEntry("Vexnor Cron", "lost"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // The fault goes: the same root, clean again.
  ::setenv("VEXNOR_ROOT", Root.Path().c_str(), 1);
  // Also removes a root that is a plain file. With everything gone, the final query can expect
  // "stored" alone.
  fs::remove_all(Root.Path());
  EXPECT_NE(WriteEntry("Vexnor Cron", "stored"), 0);
  EXPECT_THAT(Texts(EventLog::Query()), ElementsAre("stored"));
}

INSTANTIATE_TEST_SUITE_P(
    EventLogFaults, EventLogFaultTest,
    ::testing::Values(TFaultCase{"RootIsARegularFile", [](const fs::path& root) { WriteFile(root, "a file"); }},
                      TFaultCase{"RootBelowARegularFile",
                                 [](const fs::path& root) {
                                   // No folder can be made below a regular file. This row moves
                                   // VEXNOR_ROOT, which is why the test sets the variable again
                                   // before its second write.
                                   WriteFile(root, "a file");
                                   ::setenv("VEXNOR_ROOT", (root / "below").c_str(), 1);
                                 }},
                      TFaultCase{"StoreIsADirectory",
                                 [](const fs::path& root) { fs::create_directories(root / "eventlog.db"); }},
                      TFaultCase{"StoreIsAFifo",
                                 [](const fs::path& root) {
                                   fs::create_directories(root);
                                   // Opening a FIFO normally waits for the other end, so a store
                                   // opened without a check could hang here and break the time
                                   // bound.
                                   ASSERT_EQ(::mkfifo((root / "eventlog.db").c_str(), 0600), 0);
                                 }},
                      TFaultCase{"StoreReplacedByADirectoryWhileOpen",
                                 [](const fs::path& root) {
                                   // The process's connection is open on the old file.
                                   ASSERT_NE(WriteEntry("Vexnor Cron", "gone with its file"), 0);
                                   // The open connection still holds the deleted file, so a write
                                   // that did not look at the path again would succeed into a file
                                   // nobody can read back.
                                   fs::remove_all(root);
                                   fs::create_directories(root / "eventlog.db");
                                 }}),
    [](const auto& info) { return std::string(info.param.Name); });

// Junk where the store should be is no fault that loses the entry: it is set
// aside, and the entry is stored in a new log after the warning that says so.
TEST_F(EventLogTest, JunkInPlaceOfTheStoreIsSetAsideAndTheEntryStored) {
  // Borrows TFaultCase for its name and setup only; here the write must succeed.
  const TFaultCase cases[] = {
      {"junk before the first entry",
       [](const fs::path& root) {
         fs::create_directories(root);
         std::string junk;
         // Gives 24000 bytes, so the file is well past the 100-byte header of an SQLite database
         // and cannot pass for an empty one.
         for (int i = 0; i < 1000; ++i) junk += "this is not a database; ";
         WriteFile(root / "eventlog.db", junk);
       }},
      {"junk put in place while open",
       [](const fs::path& root) {
         ASSERT_NE(WriteEntry("Vexnor Cron", "gone with its file"), 0);
         fs::remove_all(root);
         fs::create_directories(root);
         WriteFile(root / "eventlog.db", std::string(8192, 'x'));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Clears the previous row's store, while this process may still hold a connection to it.
    fs::remove_all(Root.Path());
    c.Make(Root.Path());
    EXPECT_NE(WriteEntry("Vexnor Cron", "stored"), 0);
    auto records = EventLog::Query();
    ASSERT_EQ(records.size(), 2u);
    // The warning is written under the log's own source and comes first, so it has the lower
    // record number.
    EXPECT_EQ(records[0].Source, "EventLog");
    EXPECT_THAT(records[0].Strings[0], HasSubstr("was found damaged and set aside as"));
    EXPECT_EQ(records[1].Strings, std::vector<std::string>{"stored"});
  }
}

// A root or store that fails its checks loses the entry with the refusal's own
// code as the last error, the code the registry's calls give for it too.
TEST_F(EventLogTest, AnUnsafeRootLosesTheEntryWithItsOwnCode) {
  const struct {
    const char* Name;
    // A plain function pointer is enough, because none of the lambdas captures anything.
    void (*Make)(const fs::path& root);
  } cases[] = {
      {"a root anyone may write",
       [](const fs::path& root) {
         fs::create_directories(root);
         // Set explicitly after creation, since the umask would take bits away from a mode given
         // at creation.
         fs::permissions(root, fs::perms::all);
       }},
      {"a store that links elsewhere",
       [](const fs::path& root) {
         fs::create_directories(root);
         // The target lies beside the root and does not exist. An open that followed the link and
         // created its file would leave planted.db there, which the test looks for after the
         // write.
         fs::create_symlink(root.parent_path() / "planted.db", root / "eventlog.db");
       }},
      {"a FIFO as the store",
       [](const fs::path& root) {
         fs::create_directories(root);
         ASSERT_EQ(::mkfifo((root / "eventlog.db").c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Root.Path());
    c.Make(Root.Path());
    SetLastError(0);
    EXPECT_EQ(WriteEntry("Vexnor Cron", "lost"), 0);
    EXPECT_EQ(GetLastError(), ERROR_CANT_ACCESS_FILE);
    EXPECT_FALSE(fs::exists(Root.Path().parent_path() / "planted.db"));
    fs::remove_all(Root.Path());
    // The refusal must not stick: with the root removed, the same process creates a new one and
    // stores the entry.
    EXPECT_NE(WriteEntry("Vexnor Cron", "stored"), 0);
    EXPECT_THAT(Texts(EventLog::Query()), ElementsAre("stored"));
  }
}

TEST_F(EventLogTest, StoreLockedByAnotherWriterLosesTheEntryPromptly) {
  ASSERT_NE(WriteEntry("Vexnor Cron", "before"), 0);

  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(Store().c_str(), &holder), SQLITE_OK);
  // The second connection holds the write lock until the rollback. The DELETE is a real pending
  // change that must never take effect.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; DELETE FROM settings;", nullptr, nullptr, nullptr), SQLITE_OK);

  auto started = std::chrono::steady_clock::now();
  SetLastError(0);
  EXPECT_EQ(WriteEntry("Vexnor Cron", "lost"), 0);
  // Asks only for some error code, since the test does not fix which one a locked store gives.
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // Puts the settings rows back and frees the lock, so the next write finds the store as it was.
  ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);

  EXPECT_NE(WriteEntry("Vexnor Cron", "after"), 0);
  EXPECT_THAT(Texts(EventLog::Query()), ElementsAre("before", "after"));
}

TEST_F(EventLogTest, FullDiskLosesTheEntry) {
  ASSERT_NE(WriteEntry("Vexnor Cron", "before"), 0);

  // The file-size limit stands in for a full disk: writes past it fail with
  // EFBIG, for root as for anyone.
  struct sigaction ignore {};
  struct sigaction previous {};
  // By default SIGXFSZ ends the process; once it is ignored, the write returns EFBIG instead and
  // the failure can be handled.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard one stays, so the old value can be restored without
  // privileges.
  small.rlim_cur = 256 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  // One mebibyte is far past the 256 KiB file limit, yet below a quarter of the default maximum,
  // so it is not cut to a size that might fit.
  EXPECT_EQ(WriteEntry("Vexnor Cron", std::string(1024 * 1024, 'x')), 0);

  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_NE(WriteEntry("Vexnor Cron", "after"), 0);
  // The failed write must leave no partial entry between the two.
  EXPECT_THAT(Texts(EventLog::Query()), ElementsAre("before", "after"));
}

// ---------------------------------------------------------------------------
// Many writers at once.

TEST_F(EventLogTest, ThreadsWritingAndReadingAtOnceLoseNothing) {
  constexpr int Threads = 4;
  constexpr int PerThread = 300;
  std::atomic<bool> writing{true};
  // Queries all the while the writers run, so each result is a snapshot of a growing log; its
  // numbers must still rise strictly.
  std::thread reader([&] {
    while (writing.load()) {
      auto records = EventLog::Query();
      for (std::size_t i = 1; i < records.size(); ++i) ASSERT_LT(records[i - 1].Record, records[i].Record);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < Threads; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < PerThread; ++i)
        EXPECT_NE(WriteEntry("Vexnor Cron", std::to_string(t) + " " + std::to_string(i)), 0);
    });
  // The writers are joined before the flag falls, so reading overlaps all of the writing. The flag
  // must fall before the reader is joined, or that join would never return.
  for (auto& writer : writers) writer.join();
  writing = false;
  reader.join();
  // 4 threads of 300 entries make 1200.
  EXPECT_EQ(EventLog::Query().size(), static_cast<std::size_t>(Threads * PerThread));
}

TEST_F(EventLogTest, ForkedChildWritesThroughItsOwnConnection) {
  ASSERT_NE(WriteEntry("Vexnor Cron", "parent before"), 0);  // the parent's connection is open
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // An SQLite connection must not be carried across a fork, so the child has to open its own.
  // _exit keeps it from running the parent's exit handlers and the remaining tests; its status
  // tells the parent whether the write succeeded.
  if (child == 0) ::_exit(WriteEntry("Vexnor Cron", "child") != 0 ? 0 : 1);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_NE(WriteEntry("Vexnor Cron", "parent after"), 0);
  EXPECT_THAT(Texts(EventLog::Query()), ElementsAre("parent before", "child", "parent after"));
}

TEST_F(EventLogTest, TwoProcessesOfThreeThreadsLoseNothing) {
  constexpr int Threads = 3;
  // 2 processes of 3 threads give 60000 entries. The default 20 MiB leaves about 349 bytes for
  // each, so these short texts should not cause any to be dropped.
  constexpr int PerThread = 10000;
  auto writer = TestSupport::BuiltProgram("tests/platform/eventlog/eventlog_test_writer");
  TestSupport::TChildProcess first(writer, {"P0", std::to_string(Threads), std::to_string(PerThread)});
  TestSupport::TChildProcess second(writer, {"P1", std::to_string(Threads), std::to_string(PerThread)});
  // Both children are already running, so waiting for the first does not hold up the second.
  EXPECT_EQ(first.WaitForExit(150s), 0) << first.Err();
  EXPECT_EQ(second.WaitForExit(150s), 0) << second.Err();

  auto records = EventLog::Query();
  ASSERT_EQ(records.size(), 2u * Threads * PerThread);
  // Each writer thread's entries appear once each, in the order it wrote them.
  std::map<std::string, int> next;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) {
      // Only rising numbers are required here; completeness is checked through the texts.
      ASSERT_LT(records[i - 1].Record, records[i].Record);
    }
    ASSERT_EQ(records[i].Strings.size(), 1u);
    std::istringstream text(records[i].Strings[0]);
    std::string process;
    int thread = -1;
    int n = -1;
    text >> process >> thread >> n;
    std::string key = process + " " + std::to_string(thread);
    // A key not seen before starts at 0. After "P0 1 4" the entry for "P0 1" is 5, so a lost entry
    // shows as 6 against 5 and a repeated one as 4 against 5.
    ASSERT_EQ(n, next[key]) << key;
    next[key] = n + 1;
  }
  EXPECT_EQ(next.size(), 2u * Threads);
  // Catches entries missing from a thread's end, which the loop cannot notice because no later
  // number follows them.
  for (const auto& [key, count] : next) EXPECT_EQ(count, PerThread) << key;
}

}  // namespace
