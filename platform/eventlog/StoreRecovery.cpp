#include "platform/eventlog/StoreRecovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/eventlog/EventLog.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/PlatformRoot.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteStatement.h"

namespace EventLog {

namespace {

using TClock = TEventStore::TClock;

const Sqlite::TSqliteConnection::TStoreNames StoreNames{"the event log", ERROR_READ_FAULT, ERROR_WRITE_FAULT};

std::chrono::milliseconds Remaining(TClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& file, int error) {
  throw EOSError(what + " '" + file.string() + "': " + std::strerror(error), ERROR_WRITE_FAULT);
}

std::filesystem::path Beside(const std::filesystem::path& file, const char* suffix) {
  return std::filesystem::path(file.string() + suffix);
}

bool Exists(const std::filesystem::path& file) {
  struct stat found {};
  return ::lstat(file.c_str(), &found) == 0;
}

// What a store started in another's place takes over from it.
struct TCarried {
  std::int64_t NextRecord = 1;
  std::optional<std::uint64_t> Maximum;
};

enum class TCare {
  WhatCanBeRead,  // a damaged file: each value as far as it can be read
  Exactly,        // any value that cannot be read fails the whole
};

TCarried ReadCarried(Sqlite::TSqliteConnection& db, TCare care) {
  TCarried carried;
  auto read = [&](Sqlite::TSqlText sql, TCare careForThis, const std::function<void(std::int64_t)>& take) {
    try {
      Sqlite::TSqliteStatement statement(db, sql);
      if (statement.Step() && !statement.IsNull(0)) take(statement.Int(0));
    } catch (const EOSError&) {
      if (careForThis == TCare::Exactly) throw;
    }
  };
  read("SELECT max(record) FROM entries", care,
       [&](std::int64_t record) { carried.NextRecord = std::max(carried.NextRecord, record + 1); });
  read("SELECT value FROM settings WHERE name = 'NextRecord'", care,
       [&](std::int64_t next) { carried.NextRecord = std::max(carried.NextRecord, next); });
  read("SELECT value FROM settings WHERE name = 'MaximumSize'", care, [&](std::int64_t bytes) {
    if (bytes > 0) carried.Maximum = static_cast<std::uint64_t>(bytes);
  });
  // Only a file of the first layout has this table.
  read("SELECT next_record FROM state WHERE id = 1", TCare::WhatCanBeRead,
       [&](std::int64_t next) { carried.NextRecord = std::max(carried.NextRecord, next); });
  return carried;
}

// A name beside `file` that says it was found damaged and when (UTC, to the
// second; a count follows when that name is taken), free for the file and
// for the companions SQLite keeps beside it.
std::filesystem::path AsideName(const std::filesystem::path& file) {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = file.string() + ".damaged-" + stamp;
  for (int count = 1;; ++count) {
    std::filesystem::path name = count == 1 ? base : base + "-" + std::to_string(count);
    if (!Exists(name) && !Exists(Beside(name, "-wal")) && !Exists(Beside(name, "-shm")) &&
        !Exists(Beside(name, "-journal")))
      return name;
  }
}

// Renames without replacing anything; a companion that is not there is no fault.
void Move(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 || errno == ENOENT) return;
  Fail("Cannot set aside '" + from.string() + "' as", to, errno);
}

void Remove(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) Fail("Cannot remove", file, errno);
}

// Empties a file by its name, which frees its blocks even while another
// process has it open. By name and not through a descriptor: closing one
// would drop the locks this process's connections hold on the file.
void Empty(const std::filesystem::path& file) {
  if (!Platform::CheckRootFile(file)) return;
  if (::truncate(file.c_str(), 0) != 0 && errno != ENOENT) Fail("Cannot empty", file, errno);
}

// A new store at `file` carrying on from the one it replaces, with
// `firstText`, when given, as its first entry (a warning).
void StartNew(const std::filesystem::path& file, const TCarried& carried, TClock::time_point deadline,
              const std::string* firstText) {
  Platform::EnsurePrivateFile(file);
  TEventStore store(file, TEventStore::TOpenMode::CreateIfMissing, deadline);
  store.CarryOn(carried.NextRecord, carried.Maximum);
  if (firstText == nullptr) return;
  TNewEntry entry;
  entry.Computer = ComputerName();
  entry.Source = PlatformSource;
  entry.EventType = EVENTLOG_WARNING_TYPE;
  entry.Strings = {*firstText};
  store.Append(entry);
}

}  // namespace

TStoreLock::TStoreLock(const std::filesystem::path& root, TKind kind)
    : FFolder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
  if (!FFolder) Fail("Cannot lock the event log in", root, errno);
  const int operation = kind == TKind::Shared ? LOCK_SH : LOCK_EX;
  while (::flock(FFolder.Get(), operation) != 0) {
    if (errno != EINTR) Fail("Cannot lock the event log in", root, errno);
  }
}

std::string SetAsideText(const std::filesystem::path& store, const std::filesystem::path& aside) {
  return "The event log '" + store.string() + "' was found damaged and set aside as '" + aside.string() +
         "'; this new log starts in its place.";
}

std::unique_ptr<TEventStore> UseStore(const std::filesystem::path& file, std::unique_ptr<TEventStore> store,
                                      TStoreOpen open, TStoreUse use, TClock::time_point deadline) {
  for (int round = 0;; ++round) {
    const bool last = round > 0;
    std::optional<TFileIdentity> damaged;
    try {
      if (store == nullptr) store = open();
      if (store == nullptr) return nullptr;
      use(*store);
      return store;
    } catch (const EDamagedStore& failure) {
      if (last) throw;
      damaged = failure.File;
    } catch (const EOSError& failure) {
      if (last || store == nullptr) throw;
      if (IsDamage(failure)) {
        damaged = store->Identity();
      } else if (store->IsAt(file)) {
        // A kept store whose file lost a table fails as any other store does
        // (its statement finds no table); only a fresh opening tells.
        store.reset();
        try {
          (void)open();
        } catch (const EDamagedStore& found) {
          damaged = found.File;
        } catch (const EOSError&) {
          // Not damage: the failure stands.
        }
        if (!damaged) throw;
      }
      // Otherwise its file was replaced meanwhile: the one there now is used.
    }
    store.reset();
    if (damaged) SetAsideDamaged(file, *damaged, deadline);
  }
}

bool SetAsideDamaged(const std::filesystem::path& file, TFileIdentity damaged, TClock::time_point deadline) {
  TStoreLock lock(file.parent_path(), TStoreLock::TKind::Exclusive);
  struct stat found {};
  if (::lstat(file.c_str(), &found) != 0 || !(TFileIdentity{found.st_dev, found.st_ino} == damaged)) return false;
  const std::filesystem::path aside = AsideName(file);
  TCarried carried;
  {
    // Read through the name the other processes use, so that it shares their
    // WAL index; closed only once the file is moved, and a connection whose
    // file was moved leaves the names behind it alone when it closes.
    std::unique_ptr<Sqlite::TSqliteConnection> reader;
    try {
      reader = std::make_unique<Sqlite::TSqliteConnection>(file, Sqlite::TSqliteConnection::TAccess::ReadOnly,
                                                           StoreNames, Remaining(deadline));
      carried = ReadCarried(*reader, TCare::WhatCanBeRead);
    } catch (const EOSError&) {
      // Nothing can be read: numbers start from 1.
    }
    Move(file, aside);
    Move(Beside(file, "-wal"), Beside(aside, "-wal"));
    Move(Beside(file, "-journal"), Beside(aside, "-journal"));
    // The WAL index is rebuilt from the WAL by whoever opens the old file.
    Remove(Beside(file, "-shm"));
  }
  const std::string text = SetAsideText(file, aside);
  StartNew(file, carried, deadline, &text);
  return true;
}

void StartAfresh(const std::filesystem::path& file, TClock::time_point deadline) {
  TStoreLock lock(file.parent_path(), TStoreLock::TKind::Exclusive);
  if (!Platform::CheckRootStore(file)) return;
  TCarried carried;
  // Read under the write lock, held until the files are gone, so that no
  // entry is committed after what carries on was read.
  std::unique_ptr<Sqlite::TSqliteConnection> holder;
  try {
    holder = std::make_unique<Sqlite::TSqliteConnection>(file, Sqlite::TSqliteConnection::TAccess::ReadWrite,
                                                         StoreNames, Remaining(deadline));
    holder->Execute("BEGIN IMMEDIATE");
    carried = ReadCarried(*holder, TCare::Exactly);
  } catch (const EOSError& failure) {
    holder.reset();
    if (failure.ErrorCode != ERROR_DISK_FULL) throw;
    // Without room for the WAL index SQLite cannot read a store in WAL mode;
    // with no WAL beside it (no connection is open, and none can be opened on
    // this disk) the file alone holds every entry and is read as it is.
    struct stat wal {};
    if (::lstat(Beside(file, "-wal").c_str(), &wal) == 0 && wal.st_size > 0) throw;
    Sqlite::TSqliteConnection still(file, Sqlite::TSqliteConnection::TAccess::ReadOnlyImmutable, StoreNames,
                                    std::chrono::milliseconds(0));
    carried = ReadCarried(still, TCare::Exactly);
  }
  Empty(file);
  Empty(Beside(file, "-wal"));
  Remove(file);
  Remove(Beside(file, "-wal"));
  Remove(Beside(file, "-shm"));
  Remove(Beside(file, "-journal"));
  StartNew(file, carried, deadline, nullptr);
}

}  // namespace EventLog
