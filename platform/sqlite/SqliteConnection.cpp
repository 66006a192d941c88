#include "platform/sqlite/SqliteConnection.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include "platform/runtime/PlatformRoot.h"
#include "platform/sqlite/SqliteError.h"

namespace Sqlite {

namespace {

int OpenFlags(TSqliteConnection::TAccess access) {
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  switch (access) {
    case TSqliteConnection::TAccess::ReadOnly:
      return flags | SQLITE_OPEN_READONLY;
    case TSqliteConnection::TAccess::ReadWrite:
      return flags | SQLITE_OPEN_READWRITE;
    case TSqliteConnection::TAccess::ReadWriteCreate:
      return flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  }
  return flags | SQLITE_OPEN_READONLY;
}

// Once per process, before SQLite starts: no page cache gets memory for
// pages it has not used yet. By default each connection sets aside room for
// 20 pages at its first read and writes into every slot of it (80 KiB of
// the registry's 4 KiB pages), which a process that reads a few pages and
// then waits keeps for nothing. Pages are allocated one at a time instead.
// Should SQLite be started already (a test that used it directly), this
// changes nothing and the defaults stay.
void ConfigureOnce() {
  static const bool configured = [] {
    return sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK;
  }();
  (void)configured;
}

}  // namespace

TSqliteConnection::TSqliteConnection(const std::filesystem::path& file, TAccess access, TStoreNames names,
                                     std::chrono::milliseconds busyBound)
    : FFile(file), FNames(std::move(names)) {
  // The store and the files SQLite keeps beside it pass the checks of the
  // root's files before SQLite opens any of them.
  Platform::EnsureRoot();
  Platform::CheckRootStore(file);
  ConfigureOnce();
  int rc = sqlite3_open_v2(file.c_str(), &FDb, OpenFlags(access), nullptr);
  if (rc != SQLITE_OK) {
    int error = FDb != nullptr ? sqlite3_system_errno(FDb) : 0;
    std::string message = "Cannot open " + FNames.Label + " '" + FFile.string() + "': " +
                          (FDb != nullptr ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc));
    Close();
    throw ESqliteError(message, ESqliteError::WindowsCode(rc, error, FNames.ReadFault), rc);
  }
  sqlite3_extended_result_codes(FDb, 1);
  SetBusyBound(busyBound);
}

TSqliteConnection::~TSqliteConnection() { Close(); }

void TSqliteConnection::Close() noexcept {
  for (auto& [sql, statement] : FStatements) sqlite3_finalize(statement);
  FStatements.clear();
  sqlite3_close_v2(FDb);
  FDb = nullptr;
}

void TSqliteConnection::SetBusyBound(std::chrono::milliseconds bound) {
  CHECK_SINGLE_USE(FUse);
  FBusyBound = std::max(bound, std::chrono::milliseconds(0));
  sqlite3_busy_handler(FDb, &TSqliteConnection::BusyHandler, this);
}

// SQLite calls this while a lock it needs is held elsewhere, `attempt`
// counting from 0 for each wait. Short pauses, growing to 2 ms: a writer holds
// the lock for well under a millisecond per entry, and a waiter that slept
// longer would find the lock taken again by the same busy writer each time
// it woke, and starve. Returns 0 (SQLite then fails the call with
// SQLITE_BUSY) once the wait has lasted the bound.
int TSqliteConnection::BusyHandler(void* self, int attempt) {
  auto* connection = static_cast<TSqliteConnection*>(self);
  auto now = std::chrono::steady_clock::now();
  if (attempt == 0) connection->FBusySince = now;
  auto end = connection->FBusySince + connection->FBusyBound;
  if (now >= end) return 0;
  auto pause = std::chrono::microseconds(50 << std::min(attempt, 5));
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, end - now));
  return 1;
}

void TSqliteConnection::Execute(const char* sql) {
  CHECK_SINGLE_USE(FUse);
  int rc = sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc, TOperation::Write);
}

std::int64_t TSqliteConnection::DataVersion() {
  CHECK_SINGLE_USE(FUse);
  sqlite3_stmt* statement = Prepared("PRAGMA data_version");
  int rc = sqlite3_step(statement);
  std::int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_reset(statement);
  if (rc != SQLITE_ROW) Fail(rc, TOperation::Read);
  return version;
}

sqlite3_stmt* TSqliteConnection::Prepared(const char* sql) {
  CHECK_SINGLE_USE(FUse);
  auto found = FStatements.find(sql);
  if (found != FStatements.end()) return found->second;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v3(FDb, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (rc != SQLITE_OK) Fail(rc, TOperation::Read);
  FStatements.emplace(sql, statement);
  return statement;
}

void TSqliteConnection::Fail(int rc, TOperation operation) const {
  bool reading = operation == TOperation::Read;
  DWORD code = ESqliteError::WindowsCode(rc, sqlite3_system_errno(FDb), reading ? FNames.ReadFault : FNames.WriteFault);
  // A full disk says so, whatever SQLite called it.
  std::string reason = code == ERROR_DISK_FULL ? "The disk is full" : sqlite3_errmsg(FDb);
  std::string message =
      std::string(reading ? "Cannot read " : "Cannot write to ") + FNames.Label + " '" + FFile.string() + "': " + reason;
  throw ESqliteError(message, code, rc);
}

}  // namespace Sqlite
