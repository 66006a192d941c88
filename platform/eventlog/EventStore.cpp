#include "platform/eventlog/EventStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/runtime/Exception.h"
#include "platform/runtime/SysUtils.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteError.h"
#include "platform/sqlite/SqliteStatement.h"
#include "platform/sqlite/SqliteTransaction.h"

namespace EventLog {

namespace {

// Version 3 is version 2 with an index on the entries' time; the entries
// and settings are laid out alike in both, so a version 2 file is written as
// it is, and gets the index only from Upgrade (never from a writer: building
// it holds the write lock for as long as the log is large).
constexpr std::int64_t SchemaVersion = 3;
constexpr std::int64_t EntriesLayoutVersion = 2;
constexpr const char* TimeIndex = "CREATE INDEX IF NOT EXISTS entries_by_time ON entries (time_written)";
constexpr const char* MaximumSizeName = "MaximumSize";
constexpr const char* NextRecordName = "NextRecord";
// A small entry fits one page, so that it costs one page per commit.
constexpr int PageSize = 1024;
// The entries of version 2; time_written is in milliseconds since the epoch, UTC.
constexpr const char* EntriesColumns =
    "(record INTEGER PRIMARY KEY, time_written INTEGER NOT NULL, computer TEXT NOT NULL,"
    " source BLOB NOT NULL, event_type INTEGER NOT NULL, category INTEGER NOT NULL,"
    " event_id INTEGER NOT NULL, data_size INTEGER NOT NULL, size INTEGER NOT NULL,"
    " total INTEGER NOT NULL, strings BLOB NOT NULL)";
// WAL frames (pages) after which a writer checkpoints and empties the WAL.
constexpr int CheckpointFrames = 1000;
// How long that checkpoint waits for readers to leave the WAL, and the frames
// added before a connection whose checkpoint could not finish tries again.
constexpr auto CheckpointWait = std::chrono::milliseconds(20);
constexpr int CheckpointRetryFrames = 100;
// Rows read per batch of a query: what a query holds in memory at most.
constexpr int QueryBatch = 512;

// Strings packed in one BLOB: each as 4 bytes of length (little-endian), then its bytes.
std::array<char, 4> PackedLength(std::size_t length) {
  auto size = static_cast<std::uint32_t>(length);
  std::array<char, 4> bytes{};
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  return bytes;
}

void PackString(std::string& packed, std::string_view text) {
  const auto length = PackedLength(text.size());
  packed.append(length.data(), length.size());
  packed.append(text);
}

// Packed strings longer than this are written into their row where they lie
// (the row is inserted with a zero-filled BLOB of their size, which a blob
// handle then fills piece by piece), not gathered in memory first and copied
// into the row by SQLite: a large entry is then never held again beside the
// caller's text. Smaller ones take the one INSERT, which costs less.
constexpr std::size_t PackedInPlaceBytes = 64 * 1024;

// An entry's strings as they are packed: each string's length, then its
// bytes, the one cut short followed by the marker.
struct TPackedStrings {
  std::vector<std::string_view> Strings;
  std::size_t CutIndex = std::string::npos;  // the string the marker ends
  std::string Marker;

  std::size_t Size() const {
    std::size_t size = Marker.size();
    for (auto text : Strings) size += 4 + text.size();
    return size;
  }
  // Hands each piece of the packed bytes to `write`, in order.
  template <typename TWrite>
  void ForEachPiece(TWrite&& write) const {
    for (std::size_t i = 0; i < Strings.size(); ++i) {
      const std::string_view marker = i == CutIndex ? std::string_view{Marker} : std::string_view{};
      const auto length = PackedLength(Strings[i].size() + marker.size());
      write(std::string_view(length.data(), length.size()));
      write(Strings[i]);
      if (!marker.empty()) write(marker);
    }
  }
};

// Fills the zero-filled strings BLOB of the row `record` with `packed`.
// Inside the caller's transaction.
void WriteStrings(Sqlite::TSqliteConnection& db, std::int64_t record, const TPackedStrings& packed) {
  sqlite3_blob* blob = nullptr;
  int rc = sqlite3_blob_open(db.Handle(), "main", "entries", "strings", record, 1, &blob);
  if (rc != SQLITE_OK) {
    sqlite3_blob_close(blob);
    db.Fail(rc, Sqlite::TSqliteConnection::TOperation::Write);
  }
  int offset = 0;
  packed.ForEachPiece([&](std::string_view piece) {
    if (rc != SQLITE_OK || piece.empty()) return;
    rc = sqlite3_blob_write(blob, piece.data(), static_cast<int>(piece.size()), offset);
    offset += static_cast<int>(piece.size());
  });
  const int closed = sqlite3_blob_close(blob);
  if (rc == SQLITE_OK) rc = closed;
  if (rc != SQLITE_OK) db.Fail(rc, Sqlite::TSqliteConnection::TOperation::Write);
}

std::vector<std::string> UnpackStrings(std::string_view packed) {
  std::vector<std::string> strings;
  while (packed.size() >= 4) {
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= static_cast<std::uint32_t>(static_cast<unsigned char>(packed[i])) << (8 * i);
    packed.remove_prefix(4);
    size = std::min<std::uint32_t>(size, static_cast<std::uint32_t>(packed.size()));
    strings.emplace_back(packed.substr(0, size));
    packed.remove_prefix(size);
  }
  return strings;
}

std::chrono::milliseconds Remaining(TEventStore::TClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TEventStore::TClock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

// An entry's fields from the columns record, time_written, computer, source,
// event_type, category, event_id and data_size, in that order.
TEventRecord RecordFields(const Sqlite::TSqliteStatement& statement) {
  TEventRecord record;
  record.Record = static_cast<std::uint64_t>(statement.Int(0));
  record.TimeWritten = FormatUtcTime(statement.Int(1));
  record.Computer = statement.Bytes(2);
  record.Source = statement.Bytes(3);
  record.EventType = static_cast<WORD>(statement.Int(4));
  record.Category = static_cast<WORD>(statement.Int(5));
  record.EventId = static_cast<DWORD>(statement.Int(6));
  record.DataSize = static_cast<DWORD>(statement.Int(7));
  return record;
}

// One batch of entries: the rows of `sql` (the columns RecordFields reads,
// then the packed strings), bound by `bind`, read in full before they are
// handed to `each`, so that no read is held open while `each` works. The
// last record number handed on, or nothing when `each` stopped or the batch
// held fewer than `size` rows (the last batch).
std::optional<std::int64_t> ReadBatch(Sqlite::TSqliteConnection& db, Sqlite::TSqlText sql,
                                      const std::function<void(Sqlite::TSqliteStatement&)>& bind, int size,
                                      const std::function<bool(TEventRecord&)>& each) {
  std::vector<TEventRecord> batch;
  {
    Sqlite::TSqliteStatement statement(db, sql);
    bind(statement);
    while (statement.Step()) {
      TEventRecord& record = batch.emplace_back(RecordFields(statement));
      record.Strings = UnpackStrings(statement.View(8));
    }
  }
  for (auto& record : batch) {
    if (!each(record)) return std::nullopt;
  }
  if (batch.size() < static_cast<std::size_t>(size)) return std::nullopt;
  return static_cast<std::int64_t>(batch.back().Record);
}

}  // namespace

const std::string& ComputerName() {
  static const std::string name = [] {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::string("localhost");
    return std::string(buffer);
  }();
  return name;
}

bool IsDamage(const EOSError& failure) { return failure.ErrorCode == ERROR_FILE_CORRUPT; }

std::uint64_t EntrySize(const TEventRecord& record) {
  std::uint64_t size = EntryFieldsSize + record.Computer.size() + record.Source.size();
  for (const auto& text : record.Strings) size += EntryStringSize + text.size();
  return size;
}

TEventStore::TEventStore(const std::filesystem::path& file, TOpenMode mode, TClock::time_point deadline) : FFile(file) {
  // Pinned first: should the file be replaced while SQLite opens it, IsAt
  // notices at the next use.
  FPinned.Reset(::open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat found {};
  if (!FPinned || ::fstat(FPinned.Get(), &found) != 0 || !S_ISREG(found.st_mode)) {
    int error = !FPinned ? errno : 0;
    throw EOSError(
        "Cannot open the event log '" + file.string() + "': " + (error != 0 ? std::strerror(error) : "not a file"),
        ERROR_READ_FAULT);
  }
  FDevice = found.st_dev;
  FInode = found.st_ino;
  try {
    FDb = std::make_unique<Sqlite::TSqliteConnection>(
        file,
        mode == TOpenMode::CreateIfMissing ? Sqlite::TSqliteConnection::TAccess::ReadWriteCreate
                                           : Sqlite::TSqliteConnection::TAccess::ReadWrite,
        Sqlite::TSqliteConnection::TStoreNames{"the event log", ERROR_READ_FAULT, ERROR_WRITE_FAULT},
        Remaining(deadline));
    // The first read of the file: this is where a file that is not a
    // database is noticed.
    std::int64_t version = Version();
    if (version > SchemaVersion)
      throw EOSError("Cannot read the event log '" + file.string() + "' (made by a newer version)", ERROR_READ_FAULT);
    CheckTables(version);
    // Commits reach the WAL without a sync of their own; the WAL is synced at
    // each checkpoint. An entry survives the crash of any process.
    FDb->Execute("PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=4194304; PRAGMA cache_size=-256;");
    if (mode == TOpenMode::CreateIfMissing) MakeCurrent();
    sqlite3_wal_hook(FDb->Handle(), &TEventStore::AfterCommit, this);
  } catch (const EOSError& failure) {
    FDb.reset();
    if (IsDamage(failure)) throw EDamagedStore(failure.Message(), Identity());
    throw;
  } catch (...) {
    FDb.reset();
    throw;
  }
}

// A file that says it holds a version's tables but lacks one of them is
// damaged, as one that is no database is.
void TEventStore::CheckTables(std::int64_t version) {
  if (version <= 0) return;
  const std::vector<std::string_view> needed =
      version == 1 ? std::vector<std::string_view>{"entries", "strings", "state", "settings"}
                   : std::vector<std::string_view>{"entries", "settings"};
  Sqlite::TSqliteStatement statement(*FDb, "SELECT name FROM sqlite_master WHERE type = 'table'");
  std::vector<std::string> found;
  while (statement.Step()) found.push_back(statement.Bytes(0));
  for (auto name : needed) {
    if (std::find(found.begin(), found.end(), name) == found.end())
      throw EOSError(
          "Cannot read the event log '" + FFile.string() + "': its table '" + std::string(name) + "' is missing",
          ERROR_FILE_CORRUPT);
  }
}

// The connection, declared after the pinned descriptor, closes before it.
TEventStore::~TEventStore() = default;

// Why the WAL never got reset with several writers: SQLite's automatic
// checkpoint is PASSIVE, run by a writer after its commit while the others go
// on committing. It backfills the frames that were there when it began, but
// by the time it ends another writer has appended more, and the WAL is only
// started again from its beginning by a writer that finds every frame
// backfilled; with writers back to back none ever does, so every commit
// appended to an ever longer file. Instead, once the WAL holds
// CheckpointFrames, the committing writer runs a RESTART checkpoint: it takes
// the write lock (waiting in the busy handler like any writer), so no commit
// slips in, backfills everything and has the next commit start the WAL again
// from its beginning. The file is not truncated: it keeps its size (bounded
// by journal_size_limit) and its blocks, so the commits after it overwrite
// pages the kernel holds already rather than allocating them again, and the
// sync at the next checkpoint has no new blocks to record. It holds that lock
// while it waits for the readers still on older frames, and every other
// writer waits behind it, so it waits only CheckpointWait. A connection whose
// checkpoint could not finish (a reader kept its snapshot: a follower
// descheduled on a busy machine) tries again only once the WAL has grown by
// CheckpointRetryFrames: trying at every commit would hold the lock nearly
// all the time, and the writers elsewhere would run out of their bound and
// lose entries. The entry is committed either way.
int TEventStore::AfterCommit(void* self, sqlite3* db, const char* name, int frames) {
  TEventStore& store = *static_cast<TEventStore*>(self);
  // Another connection emptied the WAL since this one last tried.
  if (frames < CheckpointFrames) store.FCheckpointAt = CheckpointFrames;
  if (frames < store.FCheckpointAt) return SQLITE_OK;
  store.FCheckpointAt = frames + CheckpointRetryFrames;
  Sqlite::TSqliteConnection& connection = *store.FDb;
  const auto bound = connection.BusyBound();
  connection.SetBusyBound(std::min(bound, CheckpointWait));
  if (sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr) == SQLITE_OK)
    store.FCheckpointAt = CheckpointFrames;
  connection.SetBusyBound(bound);
  return SQLITE_OK;
}

bool TEventStore::IsAt(const std::filesystem::path& file) const {
  struct stat found {};
  return file == FFile && ::stat(file.c_str(), &found) == 0 && found.st_dev == FDevice && found.st_ino == FInode;
}

void TEventStore::SetDeadline(TClock::time_point deadline) {
  CHECK_SINGLE_USE(FUse);
  FDb->SetBusyBound(Remaining(deadline));
}

std::int64_t TEventStore::Version() {
  Sqlite::TSqliteStatement statement(*FDb, "PRAGMA user_version");
  return statement.Step() ? statement.Int(0) : 0;
}

bool TEventStore::HasTables() {
  CHECK_SINGLE_USE(FUse);
  return Version() > 0;
}

// A new file gets its tables (1 KiB pages, set before the first table) in
// one transaction, then WAL; a version 1 file is migrated to version 2.
void TEventStore::MakeCurrent() {
  std::int64_t version = Version();
  if (version >= EntriesLayoutVersion) return;
  if (version == 0) CreateTables();
  if (Version() == 1) MigrateFrom1();
  // WAL is kept in the file. Two processes switching a new file at once: the
  // one that finds the other holding the lock gets SQLITE_BUSY at once
  // (waiting could deadlock) and finds the file in WAL already.
  try {
    FDb->Execute("PRAGMA journal_mode=WAL");
  } catch (const Sqlite::ESqliteError& error) {
    if ((error.SqliteCode & 0xFF) != SQLITE_BUSY) throw;
  }
}

void TEventStore::CreateTables() {
  // Before the transaction: its start writes the empty file's first page,
  // which fixes the page size. A file that has its pages keeps them.
  FDb->Execute("PRAGMA page_size=1024");
  Sqlite::TSqliteTransaction transaction(*FDb, Sqlite::TSqliteTransaction::TMode::Write);
  // Another process may have created them while we waited for the lock.
  if (Version() != 0) return;
  FDb->Execute(("CREATE TABLE entries " + std::string(EntriesColumns) +
                "; CREATE TABLE settings (name TEXT PRIMARY KEY, value INTEGER NOT NULL);" + TimeIndex +
                "; PRAGMA user_version=3;")
                   .c_str());
  transaction.Commit();
}

TUpgrade TEventStore::Upgrade() {
  CHECK_SINGLE_USE(FUse);
  if (Version() == 0) return TUpgrade::NoLog;
  if (Version() == SchemaVersion) return TUpgrade::AlreadyCurrent;
  MakeCurrent();
  Sqlite::TSqliteTransaction transaction(*FDb, Sqlite::TSqliteTransaction::TMode::Write);
  // Another process may have upgraded it while we waited for the lock.
  if (Version() == SchemaVersion) return TUpgrade::AlreadyCurrent;
  FDb->Execute((std::string(TimeIndex) + "; PRAGMA user_version=3;").c_str());
  transaction.Commit();
  FKnownVersion = -1;
  return TUpgrade::Upgraded;
}

// Version 1 to 2 in one transaction: every entry keeps its record number and
// fields, the next number is kept as NextRecord; then the page size is
// changed when nobody else has the file open (it cannot change in WAL mode).
void TEventStore::MigrateFrom1() {
  {
    Sqlite::TSqliteTransaction transaction(*FDb, Sqlite::TSqliteTransaction::TMode::Write);
    if (Version() != 1) return;
    FDb->Execute(("CREATE TABLE entries2 " + std::string(EntriesColumns)).c_str());
    {
      Sqlite::TSqliteStatement rows(*FDb,
                                    "SELECT e.record, e.time_written, e.computer, e.source, e.event_type, e.category,"
                                    " e.event_id, e.data_size, e.size, s.text FROM entries e"
                                    " LEFT JOIN strings s ON s.record = e.record ORDER BY e.record, s.position");
      Sqlite::TSqliteStatement insert(
          *FDb,
          "INSERT INTO entries2 (record, time_written, computer, source, event_type, category,"
          " event_id, data_size, size, total, strings)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
      std::int64_t total = 0;
      std::int64_t current = -1;
      std::int64_t fields[9] = {};
      std::string computer, source, packed;
      auto flush = [&] {
        if (current < 0) return;
        total += fields[8];
        insert.Bind(1, fields[0]);
        insert.Bind(2, fields[1]);
        insert.BindText(3, computer);
        insert.BindBytes(4, source);
        for (int i = 4; i < 9; ++i) insert.Bind(i + 1, fields[i]);
        insert.Bind(10, total);
        insert.BindBytes(11, packed);
        insert.Run();
        insert.Reset();
      };
      while (rows.Step()) {
        std::int64_t record = rows.Int(0);
        if (record != current) {
          flush();
          current = record;
          for (int i = 0; i < 9; ++i) fields[i] = rows.Int(i);
          computer = rows.Bytes(2);
          source = rows.Bytes(3);
          packed.clear();
        }
        if (!rows.IsNull(9)) PackString(packed, rows.View(9));
      }
      flush();
    }
    FDb->Execute(
        "INSERT OR REPLACE INTO settings (name, value)"
        " SELECT 'NextRecord', next_record FROM state WHERE id = 1;"
        "DROP TABLE strings; DROP TABLE entries; DROP TABLE state;"
        "ALTER TABLE entries2 RENAME TO entries;"
        "PRAGMA user_version=2;");
    transaction.Commit();
  }
  UsePageSize();
}

// Leaves WAL, sets the page size, rebuilds the file with it and returns to
// WAL; skipped (the store works as it is) while another connection has the
// file open, which keeps WAL from being left.
void TEventStore::UsePageSize() {
  {
    Sqlite::TSqliteStatement statement(*FDb, "PRAGMA page_size");
    if (statement.Step() && statement.Int(0) == PageSize) return;
  }
  try {
    std::string mode;
    {
      Sqlite::TSqliteStatement statement(*FDb, "PRAGMA journal_mode=DELETE");
      if (statement.Step()) mode = statement.Bytes(0);
    }
    if (mode != "delete") return;
    FDb->Execute("PRAGMA page_size=1024; VACUUM;");
  } catch (const Sqlite::ESqliteError& error) {
    if ((error.SqliteCode & 0xFF) != SQLITE_BUSY && (error.SqliteCode & 0xFF) != SQLITE_LOCKED) throw;
  }
}

// Reads the settings, the newest entry's number and running total, and the
// running total before the oldest entry. Inside the caller's transaction.
void TEventStore::ReadTail() {
  FMaximum = DefaultMaximumSize;
  FNextRecord = 1;
  Sqlite::TSqliteStatement statement(*FDb, "SELECT name, value FROM settings");
  while (statement.Step()) {
    std::string_view name = statement.View(0);
    std::int64_t value = statement.Int(1);
    if (name == MaximumSizeName && value > 0) FMaximum = static_cast<std::uint64_t>(value);
    if (name == NextRecordName) FNextRecord = value;
  }
  FNewestRecord = 0;
  FNewestTotal = 0;
  {
    Sqlite::TSqliteStatement newest(*FDb, "SELECT record, total FROM entries ORDER BY record DESC LIMIT 1");
    if (newest.Step()) {
      FNewestRecord = newest.Int(0);
      FNewestTotal = newest.Int(1);
    }
  }
  FOldestBefore = OldestBefore();
}

// The running total before the oldest entry; none while the log is empty.
// Inside the caller's transaction.
std::optional<std::int64_t> TEventStore::OldestBefore() {
  Sqlite::TSqliteStatement statement(*FDb, "SELECT total - size FROM entries ORDER BY record LIMIT 1");
  if (!statement.Step()) return std::nullopt;
  return statement.Int(0);
}

bool TEventStore::Append(const TNewEntry& entry) {
  CHECK_SINGLE_USE(FUse);
  Sqlite::TSqliteTransaction transaction(*FDb, Sqlite::TSqliteTransaction::TMode::Write);
  // What this connection knows of the store is current while no other
  // connection has committed since its own last commit: then nothing but
  // the INSERT is read or written here. Forgotten until this commit succeeds.
  const std::int64_t version = FDb->DataVersion();
  const bool known = version == FKnownVersion;
  FKnownVersion = -1;
  if (!known) {
    if (Version() < EntriesLayoutVersion) {
      // A file without tables, or of version 1: made current here (outside
      // the transaction). Versions 2 and 3 are written as they are.
      transaction.Commit();
      MakeCurrent();
      return Append(entry);
    }
    ReadTail();
  }
  const std::uint64_t maximum = FMaximum;

  // An entry larger than a quarter of the log is cut to that size.
  std::optional<TEntryCut> cut =
      CutToFit(entry.Computer, entry.Source, entry.Strings, std::max<std::uint64_t>(maximum / 4, 1));
  if (!cut) return false;
  const std::uint64_t size = cut->Size;
  TPackedStrings packed;
  packed.Strings = std::move(cut->Strings);
  packed.CutIndex = cut->CutIndex;
  packed.Marker = std::move(cut->Marker);

  const std::int64_t record = std::max(FNextRecord, FNewestRecord + 1);
  const std::int64_t total = FNewestTotal + static_cast<std::int64_t>(size);
  const std::size_t packedSize = packed.Size();
  const bool inPlace = packedSize > PackedInPlaceBytes;
  std::string packedBytes;
  if (!inPlace) {
    packedBytes.reserve(packedSize);
    packed.ForEachPiece([&packedBytes](std::string_view piece) { packedBytes.append(piece); });
  }
  // Timed under the write lock, so that times never go back as records go up
  // (short of the system clock being set back).
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
  {
    Sqlite::TSqliteStatement insert(
        *FDb, inPlace ? Sqlite::TSqlText("INSERT INTO entries (record, time_written, computer, source, event_type,"
                                         " category, event_id, data_size, size, total, strings)"
                                         " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, zeroblob(?11))")
                      : Sqlite::TSqlText("INSERT INTO entries (record, time_written, computer, source, event_type,"
                                         " category, event_id, data_size, size, total, strings)"
                                         " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
    insert.Bind(1, record);
    insert.Bind(2, now);
    insert.BindText(3, entry.Computer);
    insert.BindBytes(4, entry.Source);
    insert.Bind(5, entry.EventType);
    insert.Bind(6, entry.Category);
    insert.Bind(7, entry.EventId);
    insert.Bind(8, entry.DataSize);
    insert.Bind(9, static_cast<std::int64_t>(size));
    insert.Bind(10, total);
    if (inPlace) {
      insert.Bind(11, static_cast<std::int64_t>(packedSize));
    } else {
      insert.BindBytes(11, packedBytes);
    }
    insert.Run();
  }
  if (inPlace) WriteStrings(*FDb, record, packed);
  // The first entry of an empty log is its oldest.
  std::int64_t before = FOldestBefore.value_or(total - static_cast<std::int64_t>(size));
  std::optional<std::int64_t> oldestBefore = before;
  if (total - before > static_cast<std::int64_t>(maximum)) {
    TrimTo(maximum);
    oldestBefore = OldestBefore();
  }
  transaction.Commit();
  FNewestRecord = record;
  FNewestTotal = total;
  FOldestBefore = oldestBefore;
  FKnownVersion = version;
  return true;
}

// The sum of the entries' sizes: the newest running total less the one
// before the oldest row. Inside the caller's transaction.
std::uint64_t TEventStore::UsedInTransaction() {
  std::int64_t newest = 0, before = 0;
  {
    Sqlite::TSqliteStatement statement(*FDb, "SELECT total FROM entries ORDER BY record DESC LIMIT 1");
    if (!statement.Step()) return 0;
    newest = statement.Int(0);
  }
  {
    Sqlite::TSqliteStatement statement(*FDb, "SELECT total - size FROM entries ORDER BY record LIMIT 1");
    if (statement.Step()) before = statement.Int(0);
  }
  return newest > before ? static_cast<std::uint64_t>(newest - before) : 0;
}

// Drops the oldest entries until the log fits `maximum`. Inside the caller's
// transaction.
void TEventStore::TrimTo(std::uint64_t maximum) {
  std::uint64_t used = UsedInTransaction();
  if (used <= maximum) return;
  std::int64_t newest = 0;
  {
    Sqlite::TSqliteStatement statement(*FDb, "SELECT total FROM entries ORDER BY record DESC LIMIT 1");
    if (statement.Step()) newest = statement.Int(0);
  }
  // Every row whose running total before it lies below newest - maximum goes;
  // that total grows with the record number, so they are the oldest rows.
  const std::int64_t keepFrom = newest - static_cast<std::int64_t>(maximum);
  for (;;) {
    std::int64_t last = -1;
    int seen = 0;
    {
      Sqlite::TSqliteStatement oldest(*FDb, "SELECT record, total - size FROM entries ORDER BY record LIMIT 256");
      while (oldest.Step()) {
        ++seen;
        if (oldest.Int(1) >= keepFrom) break;
        last = oldest.Int(0);
      }
    }
    if (last < 0) return;
    Sqlite::TSqliteStatement erase(*FDb, "DELETE FROM entries WHERE record <= ?1");
    erase.Bind(1, last);
    erase.Run();
    if (seen < 256 || sqlite3_changes(FDb->Handle()) < 256) return;
  }
}

void TEventStore::ForEach(const TQuery& query, const std::function<bool(TEventRecord&)>& each) {
  CHECK_SINGLE_USE(FUse);
  // The version and a version 1 read in one snapshot: a migration that
  // commits in between is seen after this read, not half-way through it.
  bool indexed = false;  // the file has the index on the time
  {
    Sqlite::TSqliteTransaction read(*FDb, Sqlite::TSqliteTransaction::TMode::Read);
    std::int64_t version = Version();
    if (version == 0) return;
    if (version == 1) return ForEach1(query, each);
    if (version >= SchemaVersion && (query.WrittenFrom || query.WrittenTo)) {
      Sqlite::TSqliteStatement index(*FDb,
                                     "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'entries_by_time'");
      indexed = index.Step();
    }
  }
  // Oldest first in full batches; newest first in batches that start small
  // and grow, so that the last few entries cost about what they are.
  const bool newestFirst = query.Order == TQueryOrder::NewestFirst;
  std::int64_t after =
      static_cast<std::int64_t>(std::min<std::uint64_t>(query.After, static_cast<std::uint64_t>(INT64_MAX)));
  std::int64_t before = INT64_MAX;
  const std::int64_t from = query.WrittenFrom.value_or(INT64_MIN);
  const std::int64_t to = query.WrittenTo.value_or(INT64_MAX);
  if (from > to) return;
  // A time window narrows the records read to those between the first
  // written at its start or later and the last written at its end or
  // earlier (found through the index on the time, where the file has one);
  // the rows between them are still checked one by one, so that an entry
  // whose time lies outside (a clock set back meanwhile) is left out.
  // (Without INDEXED BY, SQLite would rather walk the rows in record order.)
  if (query.WrittenFrom) {
    Sqlite::TSqliteStatement first(
        *FDb, indexed ? Sqlite::TSqlText("SELECT min(record) FROM entries INDEXED BY entries_by_time"
                                         " WHERE time_written >= ?1")
                      : Sqlite::TSqlText("SELECT min(record) FROM entries WHERE time_written >= ?1"));
    first.Bind(1, from);
    if (!first.Step() || first.IsNull(0)) return;
    after = std::max(after, first.Int(0) - 1);
  }
  if (query.WrittenTo) {
    Sqlite::TSqliteStatement last(
        *FDb, indexed ? Sqlite::TSqlText("SELECT max(record) FROM entries INDEXED BY entries_by_time"
                                         " WHERE time_written <= ?1")
                      : Sqlite::TSqlText("SELECT max(record) FROM entries WHERE time_written <= ?1"));
    last.Bind(1, to);
    if (!last.Step() || last.IsNull(0)) return;
    before = std::min(before, last.Int(0) + 1);
  }
  for (int size = newestFirst ? 16 : QueryBatch;; size = std::min(size * 2, QueryBatch)) {
    const Sqlite::TSqlText sql =
        newestFirst
            ? (query.Source.has_value()
                   ? Sqlite::TSqlText(
                         "SELECT record, time_written, computer, source, event_type, category, event_id, data_size,"
                         " strings FROM entries WHERE record > ?1 AND record < ?4 AND source = ?2"
                         " AND +time_written BETWEEN ?5 AND ?6 ORDER BY record DESC LIMIT ?3")
                   : Sqlite::TSqlText(
                         "SELECT record, time_written, computer, source, event_type, category, event_id, data_size,"
                         " strings FROM entries WHERE record > ?1 AND record < ?4 AND +time_written BETWEEN ?5 AND ?6"
                         " ORDER BY record DESC LIMIT ?3"))
            : (query.Source.has_value()
                   ? Sqlite::TSqlText(
                         "SELECT record, time_written, computer, source, event_type, category, event_id, data_size,"
                         " strings FROM entries WHERE record > ?1 AND record < ?4 AND source = ?2"
                         " AND +time_written BETWEEN ?5 AND ?6 ORDER BY record LIMIT ?3")
                   : Sqlite::TSqlText(
                         "SELECT record, time_written, computer, source, event_type, category, event_id, data_size,"
                         " strings FROM entries WHERE record > ?1 AND record < ?4 AND +time_written BETWEEN ?5 AND ?6"
                         " ORDER BY record LIMIT ?3"));
    auto bind = [&](Sqlite::TSqliteStatement& statement) {
      statement.Bind(1, after);
      if (query.Source.has_value()) statement.BindBytes(2, *query.Source);
      statement.Bind(3, size);
      statement.Bind(4, before);
      statement.Bind(5, from);
      statement.Bind(6, to);
    };
    auto last = ReadBatch(*FDb, sql, bind, size, each);
    if (!last) return;
    (newestFirst ? before : after) = *last;
  }
}

// A version 1 file, read as it is (a reader does not migrate).
void TEventStore::ForEach1(const TQuery& query, const std::function<bool(TEventRecord&)>& each) {
  std::vector<TEventRecord> records;
  {
    Sqlite::TSqliteStatement statement(
        *FDb, query.Source.has_value()
                  ? Sqlite::TSqlText("SELECT e.record, e.time_written, e.computer, e.source, e.event_type, e.category,"
                                     " e.event_id, e.data_size, s.text FROM entries e"
                                     " LEFT JOIN strings s ON s.record = e.record"
                                     " WHERE e.record > ?1 AND e.source = ?2 AND e.time_written BETWEEN ?3 AND ?4"
                                     " ORDER BY e.record, s.position")
                  : Sqlite::TSqlText("SELECT e.record, e.time_written, e.computer, e.source, e.event_type, e.category,"
                                     " e.event_id, e.data_size, s.text FROM entries e"
                                     " LEFT JOIN strings s ON s.record = e.record"
                                     " WHERE e.record > ?1 AND e.time_written BETWEEN ?3 AND ?4"
                                     " ORDER BY e.record, s.position"));
    std::uint64_t after = std::min<std::uint64_t>(query.After, static_cast<std::uint64_t>(INT64_MAX));
    statement.Bind(1, static_cast<std::int64_t>(after));
    if (query.Source.has_value()) statement.BindBytes(2, *query.Source);
    statement.Bind(3, query.WrittenFrom.value_or(INT64_MIN));
    statement.Bind(4, query.WrittenTo.value_or(INT64_MAX));
    while (statement.Step()) {
      auto record = static_cast<std::uint64_t>(statement.Int(0));
      if (records.empty() || records.back().Record != record) {
        records.push_back(RecordFields(statement));
      }
      if (!statement.IsNull(8)) records.back().Strings.push_back(statement.Bytes(8));
    }
  }
  if (query.Order == TQueryOrder::NewestFirst) std::reverse(records.begin(), records.end());
  for (auto& record : records) {
    if (!each(record)) return;
  }
}

std::vector<TEventRecord> TEventStore::Query(const TQuery& query) {
  CHECK_SINGLE_USE(FUse);
  std::vector<TEventRecord> records;
  ForEach(query, [&](TEventRecord& record) {
    records.push_back(std::move(record));
    return true;
  });
  return records;
}

void TEventStore::Clear() {
  CHECK_SINGLE_USE(FUse);
  if (Version() == 0) return;
  MakeCurrent();
  Sqlite::TSqliteTransaction transaction(*FDb, Sqlite::TSqliteTransaction::TMode::Write);
  FDb->Execute(
      "INSERT OR REPLACE INTO settings (name, value)"
      " SELECT 'NextRecord', max(coalesce((SELECT max(record) FROM entries), 0) + 1,"
      "  coalesce((SELECT value FROM settings WHERE name = 'NextRecord'), 1));"
      "DELETE FROM entries;");
  transaction.Commit();
  FKnownVersion = -1;
}

std::uint64_t TEventStore::MaximumSize() {
  CHECK_SINGLE_USE(FUse);
  if (Version() == 0) return DefaultMaximumSize;
  Sqlite::TSqliteStatement statement(*FDb, "SELECT value FROM settings WHERE name = 'MaximumSize'");
  if (statement.Step() && statement.Int(0) > 0) return static_cast<std::uint64_t>(statement.Int(0));
  return DefaultMaximumSize;
}

void TEventStore::SetMaximumSize(std::uint64_t bytes) {
  CHECK_SINGLE_USE(FUse);
  if (bytes == 0 || bytes > static_cast<std::uint64_t>(INT64_MAX))
    throw EOSError("The maximum size of the event log must be a positive number of bytes", ERROR_INVALID_PARAMETER);
  MakeCurrent();
  Sqlite::TSqliteTransaction transaction(*FDb, Sqlite::TSqliteTransaction::TMode::Write);
  {
    Sqlite::TSqliteStatement statement(*FDb,
                                       "INSERT OR REPLACE INTO settings (name, value) VALUES ('MaximumSize', ?1)");
    statement.Bind(1, static_cast<std::int64_t>(bytes));
    statement.Run();
  }
  TrimTo(bytes);
  transaction.Commit();
  FKnownVersion = -1;
}

void TEventStore::CarryOn(std::int64_t nextRecord, std::optional<std::uint64_t> maximum) {
  MakeCurrent();
  Sqlite::TSqliteTransaction transaction(*FDb, Sqlite::TSqliteTransaction::TMode::Write);
  {
    Sqlite::TSqliteStatement statement(
        *FDb,
        "INSERT OR REPLACE INTO settings (name, value)"
        " SELECT 'NextRecord', max(?1, coalesce((SELECT max(record) FROM entries), 0) + 1,"
        "  coalesce((SELECT value FROM settings WHERE name = 'NextRecord'), 1))");
    statement.Bind(1, nextRecord);
    statement.Run();
  }
  if (maximum && *maximum > 0 && *maximum <= static_cast<std::uint64_t>(INT64_MAX)) {
    Sqlite::TSqliteStatement statement(*FDb,
                                       "INSERT OR REPLACE INTO settings (name, value) VALUES ('MaximumSize', ?1)");
    statement.Bind(1, static_cast<std::int64_t>(*maximum));
    statement.Run();
  }
  transaction.Commit();
  FKnownVersion = -1;
}

std::uint64_t TEventStore::UsedSize() {
  CHECK_SINGLE_USE(FUse);
  std::int64_t version = Version();
  if (version == 0) return 0;
  Sqlite::TSqliteTransaction transaction(*FDb, Sqlite::TSqliteTransaction::TMode::Read);
  if (version == 1) {
    Sqlite::TSqliteStatement statement(*FDb, "SELECT used_bytes FROM state WHERE id = 1");
    return statement.Step() ? static_cast<std::uint64_t>(statement.Int(0)) : 0;
  }
  return UsedInTransaction();
}

}  // namespace EventLog
