#pragma once
// Reading, clearing and sizing the Application log, for the tools and the
// tests. Each call opens the store `eventlog.db` in the platform root for its
// own use and closes it again; safe from any thread and process.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/WinTypes.h"

namespace EventLog {

struct TEventRecord {
  std::uint64_t Record = 0;  // unique, increasing
  std::string TimeWritten;   // UTC, "2026-12-18T08:00:00.123Z"
  std::string Computer;
  std::string Source;
  WORD EventType = 0;
  WORD Category = 0;
  DWORD EventId = 0;
  std::vector<std::string> Strings;  // exact bytes
  DWORD DataSize = 0;
};

enum class TQueryOrder {
  OldestFirst,
  NewestFirst,  // from the end: what reads the last few costs only those
};

struct TQuery {
  std::optional<std::string> Source;  // exact source name
  std::uint64_t After = 0;            // only records numbered above this
  TQueryOrder Order = TQueryOrder::OldestFirst;
  // Only entries written in this window, both ends in (milliseconds since
  // 1970, UTC). Exact whatever order the times came in (a clock set back);
  // a file of this version finds where the window's records lie through its
  // index on the time, and reads only those.
  std::optional<std::int64_t> WrittenFrom = std::nullopt;
  std::optional<std::int64_t> WrittenTo = std::nullopt;
};

// The matching entries, in the query's order (oldest first unless asked).
// Throws EOSError when the store exists but cannot be read; an absent store
// reads as empty.
std::vector<TEventRecord> Query(const TQuery& query = {});

// As Query, handing the entries to `each` a batch at a time, so that memory
// does not grow with the log; `each` returns false to stop.
void ForEach(const TQuery& query, const std::function<bool(TEventRecord&)>& each);

class TEventStore;

// A reader that keeps its connection to the store between queries, for a
// caller that reads the log again and again (following it): its queries then
// leave the store's files untouched. It reopens the store when the file was
// replaced or appears. Owned and used by one thread.
class TEventLogReader {
public:
  TEventLogReader();
  ~TEventLogReader();
  TEventLogReader(const TEventLogReader&) = delete;
  TEventLogReader& operator=(const TEventLogReader&) = delete;

  // As EventLog::Query and EventLog::ForEach; but when the store was
  // opened afresh during the call (Generation counts up), a query that goes
  // on after a record number gets nothing, since that number was the old
  // store's: the caller asks again from the start.
  std::vector<TEventRecord> Query(const TQuery& query);
  void ForEach(const TQuery& query, const std::function<bool(TEventRecord&)>& each);

  // Reopens the store now when it was replaced or has appeared (Generation
  // then counts up), as every query does first.
  void Refresh();

  // Counts the stores this reader has opened; when it changes, the store
  // was replaced and its record numbers may have started again.
  std::uint64_t Generation() const { return FGeneration; }

private:
  std::unique_ptr<TEventStore> FStore;
  std::uint64_t FGeneration = 0;
};

// Removes every entry. Record numbers go on from where they were, so a reader
// that follows the log by record number misses nothing after a clear.
void Clear();

// What Upgrade found and did.
enum class TUpgrade {
  NoLog,           // no store, or one without tables yet
  AlreadyCurrent,  // of this version already
  Upgraded,        // brought to this version
};

// Brings the store of an older version to this one: its index on the time is
// built, under the store's write lock, which writers wait for meanwhile (each
// only up to its own bound), so it is meant for a moment when none writes, as
// when the package is upgraded. The entries are left as they are. Throws
// EOSError when the store cannot be written.
TUpgrade Upgrade();

// The log's maximum size, 20 MiB unless set otherwise.
inline constexpr std::uint64_t DefaultMaximumSize = 20u * 1024u * 1024u;

// What one entry takes of the maximum size: a fixed share for its numeric
// fields plus its computer name, its source name and every string, each string
// with a small share of its own. The store keeps the sum of this over all its
// entries at or below the maximum size, dropping the oldest entries first; an
// entry that alone exceeds the maximum is not stored.
inline constexpr std::uint64_t EntryFieldsSize = 32;
inline constexpr std::uint64_t EntryStringSize = 4;
std::uint64_t EntrySize(const TEventRecord& record);

// The maximum size kept in the store (the default for an absent store).
// Throws EOSError when the store exists but cannot be read.
std::uint64_t MaximumSize();

// Sets the maximum size (at least 1 byte) and drops the oldest entries at
// once until the log fits. Creates the store if needed; throws EOSError when
// the store cannot be written or `bytes` is 0 (ERROR_INVALID_PARAMETER).
void SetMaximumSize(std::uint64_t bytes);

// The sum of EntrySize over the entries now stored (0 for an absent store).
std::uint64_t UsedSize();

}  // namespace EventLog
