#include "platform/eventlog/EventStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "platform/runtime/Exception.h"
#include "platform/runtime/PlatformRoot.h"
#include "platform/runtime/SysUtils.h"

namespace EventLog {

namespace {

constexpr int SchemaVersion = 1;
constexpr const char* MaximumSizeName = "MaximumSize";

std::string ColumnBytes(sqlite3_stmt* statement, int column) {
  const void* data = sqlite3_column_blob(statement, column);
  int size = sqlite3_column_bytes(statement, column);
  if (data == nullptr || size <= 0) return {};
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

std::uint64_t EntrySize(const TEventRecord& record) {
  std::uint64_t size = EntryFieldsSize + record.Computer.size() + record.Source.size();
  for (const auto& text : record.Strings) size += EntryStringSize + text.size();
  return size;
}

// A prepared statement, kept by the store for reuse (keyed by the address of
// its SQL literal), that is reset and unbound when it goes out of scope, so
// it never keeps a read open or a pointer to bytes the caller has freed.
class TEventStore::TStatement {
public:
  TStatement(TEventStore& store, const char* sql) : FStore(store) {
    auto found = store.FStatements.find(sql);
    if (found != store.FStatements.end()) {
      FStatement = found->second;
      return;
    }
    if (sqlite3_prepare_v3(store.FDb, sql, -1, SQLITE_PREPARE_PERSISTENT, &FStatement, nullptr) != SQLITE_OK)
      store.Fail("Cannot prepare a statement on the event log", ERROR_READ_FAULT);
    store.FStatements.emplace(sql, FStatement);
  }
  ~TStatement() {
    sqlite3_reset(FStatement);
    sqlite3_clear_bindings(FStatement);
  }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  void Bind(int index, std::int64_t value) { Check(sqlite3_bind_int64(FStatement, index, value)); }
  void BindBlob(int index, std::string_view bytes) {
    // A zero-length blob needs a non-null pointer, or SQLite stores NULL.
    static const char empty = 0;
    Check(sqlite3_bind_blob64(FStatement, index, bytes.empty() ? &empty : bytes.data(), bytes.size(),
                              SQLITE_STATIC));
  }
  void BindText(int index, std::string_view text) {
    Check(sqlite3_bind_text64(FStatement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
  }
  void BindText(int index, const char* text) { BindText(index, std::string_view(text)); }

  // True while there is a row; throws when the step fails.
  bool Step(const char* what, DWORD code) {
    int rc = sqlite3_step(FStatement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    FStore.Fail(what, code);
  }
  void Run(const char* what, DWORD code) {
    while (Step(what, code)) {
    }
  }

  sqlite3_stmt* Get() const { return FStatement; }

private:
  void Check(int rc) {
    if (rc != SQLITE_OK) FStore.Fail("Cannot bind a parameter on the event log", ERROR_WRITE_FAULT);
  }

  TEventStore& FStore;
  sqlite3_stmt* FStatement = nullptr;
};

namespace {

// BEGIN IMMEDIATE takes the write lock up front (waiting through the busy
// handler), so a transaction never fails half-way for want of it; whatever
// leaves the scope without Commit is rolled back.
class TTransaction {
public:
  explicit TTransaction(sqlite3* db) : FDb(db) {}
  ~TTransaction() {
    if (FOpen) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Opened() { FOpen = true; }
  void Committed() { FOpen = false; }

private:
  sqlite3* FDb;
  bool FOpen = false;
};

}  // namespace

TEventStore::TEventStore(const std::filesystem::path& file, TOpenMode mode, TClock::time_point deadline)
    : FFile(file), FDeadline(deadline) {
  // The store and the files SQLite keeps beside it pass the checks of the
  // root's files before SQLite opens any of them.
  Platform::CheckRootStore(file);
  // Pinned first: should the file be replaced while SQLite opens it, IsAt
  // notices at the next use.
  FPinned = ::open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat found {};
  if (FPinned < 0 || ::fstat(FPinned, &found) != 0 || !S_ISREG(found.st_mode)) {
    int error = FPinned < 0 ? errno : 0;
    if (FPinned >= 0) ::close(FPinned);
    throw EOSError("Cannot open the event log '" + file.string() + "': " +
                       (error != 0 ? std::strerror(error) : "not a file"),
                   ERROR_READ_FAULT);
  }
  FDevice = found.st_dev;
  FInode = found.st_ino;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (mode == TOpenMode::CreateIfMissing) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(file.c_str(), &FDb, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = "Cannot open the event log '" + file.string() + "': " +
                          (FDb != nullptr ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc));
    sqlite3_close(FDb);
    FDb = nullptr;
    ::close(FPinned);
    throw EOSError(message, ERROR_READ_FAULT);
  }
  try {
    sqlite3_busy_handler(FDb, &TEventStore::BusyHandler, this);
    sqlite3_extended_result_codes(FDb, 1);

    // The first read of the file: this is where a file that is not a
    // database is noticed.
    std::int64_t version = 0;
    {
      TStatement statement(*this, "PRAGMA user_version");
      if (statement.Step("Cannot read the event log", ERROR_READ_FAULT))
        version = sqlite3_column_int64(statement.Get(), 0);
    }
    if (version > SchemaVersion) Fail("Cannot read the event log (made by a newer version)", ERROR_READ_FAULT);

    if (mode == TOpenMode::CreateIfMissing) {
      ExecuteRetrying("PRAGMA journal_mode=WAL");
      if (version == 0) CreateTables();
      FHasTables = true;
    } else {
      FHasTables = version == SchemaVersion;
    }
    // Commits reach the WAL without a sync of their own; the WAL is synced at
    // each checkpoint. An entry survives the crash of any process.
    Execute("PRAGMA synchronous=NORMAL");
    Execute("PRAGMA journal_size_limit=4194304");
  } catch (...) {
    for (auto& [sql, statement] : FStatements) sqlite3_finalize(statement);
    FStatements.clear();
    sqlite3_close(FDb);
    FDb = nullptr;
    ::close(FPinned);
    throw;
  }
}

TEventStore::~TEventStore() {
  for (auto& [sql, statement] : FStatements) sqlite3_finalize(statement);
  if (FDb != nullptr) sqlite3_close(FDb);
  ::close(FPinned);
}

bool TEventStore::IsAt(const std::filesystem::path& file) const {
  struct stat found {};
  return file == FFile && ::stat(file.c_str(), &found) == 0 && found.st_dev == FDevice && found.st_ino == FInode;
}

void TEventStore::Execute(const char* sql) {
  if (sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    Fail("Cannot use the event log", ERROR_WRITE_FAULT);
}

// For statements that SQLite answers with SQLITE_BUSY without waiting (it
// does so where waiting could deadlock, as when two connections switch a new
// file to WAL at once): tries again until the deadline.
void TEventStore::ExecuteRetrying(const char* sql) {
  for (int attempt = 0;; ++attempt) {
    int rc = sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return;
    if ((rc & 0xFF) != SQLITE_BUSY || BusyHandler(this, attempt) == 0) Fail("Cannot use the event log", ERROR_WRITE_FAULT);
  }
}

void TEventStore::CreateTables() {
  TTransaction transaction(FDb);
  Execute("BEGIN IMMEDIATE");
  transaction.Opened();
  // Another process may have created them while we waited for the lock.
  std::int64_t version = 0;
  {
    TStatement statement(*this, "PRAGMA user_version");
    if (statement.Step("Cannot read the event log", ERROR_READ_FAULT))
      version = sqlite3_column_int64(statement.Get(), 0);
  }
  if (version == 0) {
    Execute(
        "CREATE TABLE IF NOT EXISTS entries ("
        " record INTEGER PRIMARY KEY,"
        " time_written INTEGER NOT NULL,"  // milliseconds since the epoch, UTC
        " computer TEXT NOT NULL,"
        " source BLOB NOT NULL,"
        " event_type INTEGER NOT NULL,"
        " category INTEGER NOT NULL,"
        " event_id INTEGER NOT NULL,"
        " data_size INTEGER NOT NULL,"
        " size INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS strings ("
        " record INTEGER NOT NULL,"
        " position INTEGER NOT NULL,"
        " text BLOB NOT NULL,"
        " PRIMARY KEY (record, position)) WITHOUT ROWID;"
        "CREATE TABLE IF NOT EXISTS state ("
        " id INTEGER PRIMARY KEY CHECK (id = 1),"
        " next_record INTEGER NOT NULL,"
        " used_bytes INTEGER NOT NULL);"
        "INSERT OR IGNORE INTO state (id, next_record, used_bytes) VALUES (1, 1, 0);"
        "CREATE TABLE IF NOT EXISTS settings ("
        " name TEXT PRIMARY KEY,"
        " value INTEGER NOT NULL);"
        "PRAGMA user_version=1;");
  }
  Execute("COMMIT");
  transaction.Committed();
}

bool TEventStore::Append(const TNewEntry& entry) {
  std::uint64_t size = EntryFieldsSize + entry.Computer.size() + entry.Source.size();
  for (auto text : entry.Strings) size += EntryStringSize + text.size();

  TTransaction transaction(FDb);
  Execute("BEGIN IMMEDIATE");
  transaction.Opened();

  std::uint64_t maximum = MaximumSizeInTransaction();
  if (size > maximum) return false;

  std::int64_t record = 0;
  std::uint64_t used = 0;
  {
    TStatement statement(*this, "SELECT next_record, used_bytes FROM state WHERE id = 1");
    if (!statement.Step("Cannot read the event log", ERROR_READ_FAULT))
      Fail("Cannot read the event log (no state)", ERROR_READ_FAULT);
    record = sqlite3_column_int64(statement.Get(), 0);
    used = static_cast<std::uint64_t>(sqlite3_column_int64(statement.Get(), 1));
  }
  // Timed under the write lock, so that times never go back as records go up
  // (short of the system clock being set back).
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  {
    TStatement statement(*this,
                         "INSERT INTO entries (record, time_written, computer, source, event_type, category,"
                         " event_id, data_size, size) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    statement.Bind(1, record);
    statement.Bind(2, now);
    statement.BindText(3, entry.Computer);
    statement.BindBlob(4, entry.Source);
    statement.Bind(5, entry.EventType);
    statement.Bind(6, entry.Category);
    statement.Bind(7, entry.EventId);
    statement.Bind(8, entry.DataSize);
    statement.Bind(9, static_cast<std::int64_t>(size));
    statement.Run("Cannot write to the event log", ERROR_WRITE_FAULT);
  }
  if (!entry.Strings.empty()) {
    TStatement statement(*this, "INSERT INTO strings (record, position, text) VALUES (?1, ?2, ?3)");
    for (std::size_t i = 0; i < entry.Strings.size(); ++i) {
      statement.Bind(1, record);
      statement.Bind(2, static_cast<std::int64_t>(i));
      statement.BindBlob(3, entry.Strings[i]);
      statement.Run("Cannot write to the event log", ERROR_WRITE_FAULT);
      sqlite3_reset(statement.Get());
    }
  }
  used = TrimTo(maximum, used + size);
  {
    TStatement statement(*this, "UPDATE state SET next_record = ?1, used_bytes = ?2 WHERE id = 1");
    statement.Bind(1, record + 1);
    statement.Bind(2, static_cast<std::int64_t>(used));
    statement.Run("Cannot write to the event log", ERROR_WRITE_FAULT);
  }
  Execute("COMMIT");
  transaction.Committed();
  return true;
}

std::uint64_t TEventStore::MaximumSizeInTransaction() {
  TStatement statement(*this, "SELECT value FROM settings WHERE name = ?1");
  statement.BindText(1, MaximumSizeName);
  if (statement.Step("Cannot read the event log", ERROR_READ_FAULT)) {
    std::int64_t value = sqlite3_column_int64(statement.Get(), 0);
    if (value > 0) return static_cast<std::uint64_t>(value);
  }
  return DefaultMaximumSize;
}

// Drops the oldest entries until `used` is at most `maximum`; returns the
// size then in use. Runs inside the caller's transaction.
std::uint64_t TEventStore::TrimTo(std::uint64_t maximum, std::uint64_t used) {
  while (used > maximum) {
    std::int64_t last = -1;
    {
      TStatement statement(*this, "SELECT record, size FROM entries ORDER BY record LIMIT 256");
      while (used > maximum && statement.Step("Cannot read the event log", ERROR_READ_FAULT)) {
        last = sqlite3_column_int64(statement.Get(), 0);
        auto size = static_cast<std::uint64_t>(sqlite3_column_int64(statement.Get(), 1));
        used = size >= used ? 0 : used - size;
      }
    }
    if (last < 0) {
      used = 0;  // nothing left to drop: the running total had drifted
      break;
    }
    for (const char* sql : {"DELETE FROM strings WHERE record <= ?1", "DELETE FROM entries WHERE record <= ?1"}) {
      TStatement statement(*this, sql);
      statement.Bind(1, last);
      statement.Run("Cannot write to the event log", ERROR_WRITE_FAULT);
    }
  }
  return used;
}

std::vector<TEventRecord> TEventStore::Query(const TQuery& query) {
  std::vector<TEventRecord> records;
  if (!FHasTables) return records;
  const char* sql = query.Source.has_value()
                        ? "SELECT e.record, e.time_written, e.computer, e.source, e.event_type, e.category,"
                          " e.event_id, e.data_size, s.text FROM entries e"
                          " LEFT JOIN strings s ON s.record = e.record"
                          " WHERE e.record > ?1 AND e.source = ?2 ORDER BY e.record, s.position"
                        : "SELECT e.record, e.time_written, e.computer, e.source, e.event_type, e.category,"
                          " e.event_id, e.data_size, s.text FROM entries e"
                          " LEFT JOIN strings s ON s.record = e.record"
                          " WHERE e.record > ?1 ORDER BY e.record, s.position";
  TStatement statement(*this, sql);
  std::uint64_t after = std::min<std::uint64_t>(query.After, static_cast<std::uint64_t>(INT64_MAX));
  statement.Bind(1, static_cast<std::int64_t>(after));
  if (query.Source.has_value()) statement.BindBlob(2, *query.Source);
  sqlite3_stmt* row = statement.Get();
  while (statement.Step("Cannot read the event log", ERROR_READ_FAULT)) {
    auto record = static_cast<std::uint64_t>(sqlite3_column_int64(row, 0));
    if (records.empty() || records.back().Record != record) {
      TEventRecord& added = records.emplace_back();
      added.Record = record;
      added.TimeWritten = FormatUtcTime(sqlite3_column_int64(row, 1));
      added.Computer = ColumnBytes(row, 2);
      added.Source = ColumnBytes(row, 3);
      added.EventType = static_cast<WORD>(sqlite3_column_int64(row, 4));
      added.Category = static_cast<WORD>(sqlite3_column_int64(row, 5));
      added.EventId = static_cast<DWORD>(sqlite3_column_int64(row, 6));
      added.DataSize = static_cast<DWORD>(sqlite3_column_int64(row, 7));
    }
    if (sqlite3_column_type(row, 8) != SQLITE_NULL) records.back().Strings.push_back(ColumnBytes(row, 8));
  }
  return records;
}

void TEventStore::Clear() {
  if (!FHasTables) return;
  TTransaction transaction(FDb);
  Execute("BEGIN IMMEDIATE");
  transaction.Opened();
  Execute("DELETE FROM strings; DELETE FROM entries; UPDATE state SET used_bytes = 0 WHERE id = 1;");
  Execute("COMMIT");
  transaction.Committed();
}

std::uint64_t TEventStore::MaximumSize() {
  if (!FHasTables) return DefaultMaximumSize;
  return MaximumSizeInTransaction();
}

void TEventStore::SetMaximumSize(std::uint64_t bytes) {
  if (bytes == 0 || bytes > static_cast<std::uint64_t>(INT64_MAX))
    throw EOSError("The maximum size of the event log must be a positive number of bytes",
                   ERROR_INVALID_PARAMETER);
  TTransaction transaction(FDb);
  Execute("BEGIN IMMEDIATE");
  transaction.Opened();
  {
    TStatement statement(*this, "INSERT OR REPLACE INTO settings (name, value) VALUES (?1, ?2)");
    statement.BindText(1, MaximumSizeName);
    statement.Bind(2, static_cast<std::int64_t>(bytes));
    statement.Run("Cannot write to the event log", ERROR_WRITE_FAULT);
  }
  std::uint64_t used = UsedSize();
  if (used > bytes) {
    TStatement statement(*this, "UPDATE state SET used_bytes = ?1 WHERE id = 1");
    statement.Bind(1, static_cast<std::int64_t>(TrimTo(bytes, used)));
    statement.Run("Cannot write to the event log", ERROR_WRITE_FAULT);
  }
  Execute("COMMIT");
  transaction.Committed();
}

std::uint64_t TEventStore::UsedSize() {
  if (!FHasTables) return 0;
  TStatement statement(*this, "SELECT used_bytes FROM state WHERE id = 1");
  if (!statement.Step("Cannot read the event log", ERROR_READ_FAULT)) return 0;
  return static_cast<std::uint64_t>(sqlite3_column_int64(statement.Get(), 0));
}

void TEventStore::Fail(const char* what, DWORD code) const {
  // A full disk and a file that is no database say so, whatever was being
  // done. The disk filling up under the WAL index shows as an I/O error.
  std::string reason = sqlite3_errmsg(FDb);
  int result = sqlite3_errcode(FDb) & 0xFF;
  int error = sqlite3_system_errno(FDb);
  if (result == SQLITE_FULL || (result == SQLITE_IOERR && (error == ENOSPC || error == EDQUOT))) {
    code = ERROR_DISK_FULL;
    reason = "The disk is full";
  } else if (result == SQLITE_NOTADB || result == SQLITE_CORRUPT) {
    code = ERROR_FILE_CORRUPT;
  }
  throw EOSError(std::string(what) + " '" + FFile.string() + "': " + reason, code);
}

int TEventStore::BusyHandler(void* self, int attempt) {
  auto* store = static_cast<TEventStore*>(self);
  auto now = TClock::now();
  if (now >= store->FDeadline) return 0;
  // Short pauses, growing to 2 ms: a writer in another process holds the
  // lock for well under a millisecond per entry.
  auto pause = std::chrono::microseconds(50 << std::min(attempt, 5));
  std::this_thread::sleep_for(std::min<TClock::duration>(pause, store->FDeadline - now));
  return 1;
}

}  // namespace EventLog
