#pragma once
// One connection to the event-log store, an SQLite file in WAL mode with
// synchronous=NORMAL: an entry is in the log when its commit returns and
// survives the crash of any process. Used by the writing calls (connections
// kept per process, each handed to one writing thread at a time) and by the
// reader. For one user at a time, on any thread: the owner serialises its use
// (checked in debug builds). Every lock wait is SQLite's busy handler,
// bounded by the deadline set last.
//
// Layout (schema version 3): `entries`, one row per entry with the record
// number as row key and its strings packed in one BLOB; `total`, the running
// sum of the entries' sizes up to and including that row, so that the size
// in use is the newest total less what came before the oldest row, with no
// shared row rewritten per entry. `settings` holds named integers:
// MaximumSize, and NextRecord, the lowest number the next entry may take
// (kept by clear and by the migration, so that numbers never go back).
// Pages are 1 KiB, so that a small entry costs one page per commit. The
// index `entries_by_time` on the time written finds the records of a time
// window.
//
// A version 2 file (the same without that index) is read and written as it
// is; Upgrade adds the index. A version 1 file (tables entries, strings,
// state, settings) is read as it is and migrated in place to version 2 by
// the first write: every entry keeps its record number and fields. A file of
// a newer version is refused, and never taken for a damaged one.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/eventlog/EntryCut.h"
#include "platform/eventlog/EventLogReader.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/UniqueFd.h"
#include "platform/runtime/UseChecker.h"

namespace Sqlite {
class TSqliteConnection;
}  // namespace Sqlite
struct sqlite3;

namespace EventLog {

// An entry as a writer hands it over; the store adds record number and time.
struct TNewEntry {
  std::string_view Computer;
  std::string_view Source;
  WORD EventType = 0;
  WORD Category = 0;
  DWORD EventId = 0;
  std::vector<std::string_view> Strings;
  DWORD DataSize = 0;
};

// This machine's name, as entries carry it.
const std::string& ComputerName();

// Which file a store has open: a renamed or replaced file is told apart.
struct TFileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
  bool operator==(const TFileIdentity&) const = default;
};

// A store file found damaged (no database, corrupt, or missing its tables)
// when it was opened; ERROR_FILE_CORRUPT, naming the file it found.
class EDamagedStore : public EOSError {
public:
  EDamagedStore(std::string message, TFileIdentity file)
      : EOSError(std::move(message), ERROR_FILE_CORRUPT), File(file) {}
  TFileIdentity File;
};

// True for a failure that says the store's file is damaged; never for a busy
// store, a full disk or a store made by a newer version.
bool IsDamage(const EOSError& failure);

class TEventStore {
public:
  using TClock = std::chrono::steady_clock;

  enum class TOpenMode {
    CreateIfMissing,  // create the file and the tables as needed
    ExistingOnly,     // open what is there, create nothing
  };

  // Opens `file`, a file of the platform root, which must exist and be a
  // regular file; waits for locks until `deadline`. Throws EDamagedStore when
  // the file is damaged, EOSError when it cannot be opened or is not an
  // event-log store of this version or an older one.
  TEventStore(const std::filesystem::path& file, TOpenMode mode, TClock::time_point deadline);
  ~TEventStore();
  TEventStore(const TEventStore&) = delete;
  TEventStore& operator=(const TEventStore&) = delete;

  // True while `file` still names the file this store has open (not removed,
  // replaced or renamed since). The store pins its file's inode, so a new
  // file cannot pass for it by reusing the inode number.
  bool IsAt(const std::filesystem::path& file) const;
  TFileIdentity Identity() const { return {FDevice, FInode}; }

  // False for an existing-only store whose file holds no tables yet.
  bool HasTables();

  // The limit for every lock wait from now on.
  void SetDeadline(TClock::time_point deadline);

  // Stores one entry in one transaction, numbering and timing it, then drops
  // the oldest entries until the log fits its maximum size. An entry larger
  // than a quarter of the maximum is kept cut to that size, its text ending
  // with CutMarker. A large entry's strings are written into its row from the
  // caller's bytes, with no copy of them held meanwhile. Returns false
  // (nothing stored) only when not even the cut entry fits; throws EOSError
  // when the store cannot be written.
  bool Append(const TNewEntry& entry);

  // Hands the matching entries to `each`, in the query's order, a batch at a
  // time (memory does not grow with the log); `each` returns false to stop.
  // Newest first, the batches start small and grow, so that the last few
  // entries cost about what they are, whatever the log's size.
  void ForEach(const TQuery& query, const std::function<bool(TEventRecord&)>& each);
  std::vector<TEventRecord> Query(const TQuery& query);
  void Clear();
  std::uint64_t MaximumSize();
  void SetMaximumSize(std::uint64_t bytes);
  std::uint64_t UsedSize();

  // Brings a file of an older version to this one: version 1 migrated as a
  // write would, then the index on the time added (version 3). The index is
  // built under the write lock, which writers wait for meanwhile (each at
  // most its own bound), so it is made here only, never by a writer.
  TUpgrade Upgrade();

  // For a store that takes the place of another: its numbers go on at
  // `nextRecord` (never lower than they are), and its maximum size is
  // `maximum` when one is given.
  void CarryOn(std::int64_t nextRecord, std::optional<std::uint64_t> maximum);

private:
  void CheckTables(std::int64_t version);
  std::int64_t Version();
  void CreateTables();
  void MakeCurrent();
  void MigrateFrom1();
  void UsePageSize();
  void ReadTail();
  std::optional<std::int64_t> OldestBefore();
  std::uint64_t UsedInTransaction();
  void TrimTo(std::uint64_t maximum);
  void ForEach1(const TQuery& query, const std::function<bool(TEventRecord&)>& each);
  static int AfterCommit(void* self, sqlite3* db, const char* name, int frames);

  std::filesystem::path FFile;
  Platform::TUniqueFd FPinned;  // O_PATH: holds the inode, and closing it drops no lock
  dev_t FDevice = 0;
  ino_t FInode = 0;
  std::unique_ptr<Sqlite::TSqliteConnection> FDb;
  // The WAL's length in frames at which this connection next checkpoints.
  int FCheckpointAt = 0;
  // What Append knows of the store, and the data_version at which it is
  // current (-1: not known): the settings, the newest entry's number and
  // running total, and the running total before the oldest entry.
  std::int64_t FKnownVersion = -1;
  std::uint64_t FMaximum = DefaultMaximumSize;
  std::int64_t FNextRecord = 1;
  std::int64_t FNewestRecord = 0;
  std::int64_t FNewestTotal = 0;
  std::optional<std::int64_t> FOldestBefore;
  Platform::TUseChecker FUse;
};

}  // namespace EventLog
