#pragma once
// One connection to the event-log store, an SQLite file in WAL mode. Used by
// the writing calls (one connection kept per process) and by the reader (one
// per call). Not thread-safe: the owner serialises its use. Every lock wait
// inside SQLite ends at the deadline set last, so that a store another
// process keeps locked costs a writer a bounded wait, not a hang.
//
// Layout: `entries` (one row per entry, record number as row id), `strings`
// (each string's exact bytes as a BLOB, keyed by record and position),
// `state` (one row: the next record number and the size in use) and
// `settings` (named integers: MaximumSize).

#include <sqlite3.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/eventlog/EventLogReader.h"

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

class TEventStore {
public:
  using TClock = std::chrono::steady_clock;

  enum class TOpenMode {
    CreateIfMissing,  // create the file and the tables as needed
    ExistingOnly,     // open what is there, create nothing
  };

  // Opens `file`, which must exist and be a regular file; waits for locks
  // until `deadline`. Throws EOSError when the file cannot be opened or is
  // not an event-log store.
  TEventStore(const std::filesystem::path& file, TOpenMode mode, TClock::time_point deadline);
  ~TEventStore();
  TEventStore(const TEventStore&) = delete;
  TEventStore& operator=(const TEventStore&) = delete;

  // True while `file` still names the file this store has open (not removed,
  // replaced or renamed since). The store pins its file's inode, so a new
  // file cannot pass for it by reusing the inode number.
  bool IsAt(const std::filesystem::path& file) const;

  // False for an existing-only store whose file holds no tables yet.
  bool HasTables() const { return FHasTables; }

  // The limit for every lock wait from now on.
  void SetDeadline(TClock::time_point deadline) { FDeadline = deadline; }

  // Stores one entry in one transaction, numbering and timing it, then drops
  // the oldest entries until the log fits its maximum size. Returns false
  // (nothing stored) when the entry alone exceeds the maximum; throws EOSError
  // when the store cannot be written.
  bool Append(const TNewEntry& entry);

  std::vector<TEventRecord> Query(const TQuery& query);
  void Clear();
  std::uint64_t MaximumSize();
  void SetMaximumSize(std::uint64_t bytes);
  std::uint64_t UsedSize();

private:
  class TStatement;

  void Execute(const char* sql);
  void ExecuteRetrying(const char* sql);
  void CreateTables();
  std::uint64_t MaximumSizeInTransaction();
  std::uint64_t TrimTo(std::uint64_t maximum, std::uint64_t used);
  [[noreturn]] void Fail(const char* what, DWORD code) const;
  static int BusyHandler(void* self, int attempt);

  std::filesystem::path FFile;
  int FPinned = -1;  // O_PATH: holds the inode, and closing it drops no lock
  dev_t FDevice = 0;
  ino_t FInode = 0;
  sqlite3* FDb = nullptr;
  TClock::time_point FDeadline;
  bool FHasTables = false;
  std::unordered_map<const char*, sqlite3_stmt*> FStatements;
};

}  // namespace EventLog
