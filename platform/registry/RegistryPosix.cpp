// The registry calls of WinReg.h over an SQLite file, registry.db, in the
// platform root.
//
// Layout: table RegKey holds the tree (Id, Parent, Name as written, Fold in
// ASCII lower case for look-ups); table RegValue holds each key's values with
// their type and raw bytes, in creation order by Id. Ids are AUTOINCREMENT, so
// a deleted key's id is never handed out again and an open handle to it can
// tell that its key is gone.
//
// One connection per process and platform root, shared by all handles and
// serialised by a mutex. Each write runs as one BEGIN IMMEDIATE transaction
// with synchronous=FULL in rollback-journal mode: a writer killed half-way
// leaves a hot journal that the next user rolls back, so readers see the old
// or the new state, never a mix. Other processes are waited for with a
// bounded busy timeout; a write that still cannot get the lock fails with an
// error, it is never dropped silently.
//
// Whoever may write registry.db (and its folder) is an administrator: when it
// cannot be opened for writing, the store is opened read-only, handles that
// ask for write rights are refused with ERROR_ACCESS_DENIED and reading works.

#include "platform/registry/RegistryTransaction.h"
#include "platform/registry/WinReg.h"

#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/registry/RegistryLimits.h"
#include "platform/runtime/AsciiText.h"
#include "platform/runtime/ErrorBoundary.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/HandleTable.h"
#include "platform/runtime/Mutex.h"
#include "platform/runtime/NeverDestroyed.h"
#include "platform/runtime/PlatformRoot.h"
#include "platform/runtime/ScopeGuard.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteError.h"
#include "platform/sqlite/SqliteStatement.h"
#include "platform/sqlite/SqliteTransaction.h"

namespace {

using Registry::MaxDataSize;
using Registry::MaxKeyDepth;
using Registry::MaxKeyNameLength;
using Registry::MaxValueNameLength;
constexpr int BusyTimeoutMs = 5000;
// Disk set aside beside the store for deleting on a full disk: room for the
// journal of a key with a few values (some 30 pages of 4 KiB).
constexpr std::int64_t DeleteRoomBytes = 128 * 1024;
constexpr std::int64_t RootKeyId = 1;
// The layout this program writes and reads (PRAGMA user_version): a store
// made by a newer program is refused before anything touches it. Stores made
// before the number was kept hold 0 and are the same layout.
constexpr std::int64_t SchemaVersion = 1;

// Rights that change the store; a read-only store refuses handles asking for them.
constexpr REGSAM WriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | REG_DELETE |
                               0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */;

// Names compare in ASCII lower case; the folded names are stored, so their
// bytes are Platform::LowerAscii's and never anything else.
std::string Fold(std::string_view name) { return Platform::LowerAscii(name); }

// Whether `name` folds to `fold` (a folded name), without making the folded copy.
bool FoldsTo(std::string_view name, std::string_view fold) { return Platform::EqualsIgnoringCase(name, fold); }

// The connection to one platform root's registry.db.

class TStore {
public:
  // Opened at the first call, so that a refusal reaches that call as its code.
  explicit TStore(std::filesystem::path root) : FRoot(std::move(root)) {}
  ~TStore() {
    {
      Platform::TMutexLock lock(Mutex);
      FStopping = true;
      FSnapshot.reset();
    }
    FWake.notify_one();
    if (FReleaser.joinable()) FReleaser.join();
  }
  TStore(const TStore&) = delete;
  TStore& operator=(const TStore&) = delete;

  // Reads run in a read transaction that outlives the call for a moment
  // (SnapshotBound), so that a burst of reads (a key's values one call after
  // the other) takes the file's lock once, not once per call. It never shows
  // stale data: in rollback-journal mode no other process can commit while a
  // read transaction holds its lock, so a writer elsewhere waits (through its
  // busy handler) at most that moment. A write of this process ends it first;
  // a thread ends it when the process stops calling. Called with Mutex held.
  void ReadSnapshot() REQUIRES(Mutex) {
    auto now = std::chrono::steady_clock::now();
    if (FSnapshot != nullptr && now < FSnapshotEnd) return;
    EndSnapshot();
    if (FDb == nullptr || FDb->InTransaction()) return;  // inside a Registry::TRegistryTransaction: that one reads
    FSnapshot = std::make_unique<Sqlite::TSqliteTransaction>(*FDb, Sqlite::TSqliteTransaction::TMode::Read);
    FSnapshotEnd = now + SnapshotBound;
    if (!FReleaser.joinable()) FReleaser = std::thread([this] { EndSnapshots(); });
    FWake.notify_one();
  }

  // Ends the lingering read, before a write or after a failure. Mutex held.
  void EndSnapshot() REQUIRES(Mutex) {
    FSnapshot.reset();
    FKnownKey = 0;
    FKnownVersion = -1;
  }

  // Whether key `id` exists. Within one lingering read the answer cannot
  // change (only a write could, and a write ends it), so it is asked once.
  bool KeyExists(std::int64_t id) REQUIRES(Mutex) {
    if (FSnapshot != nullptr && FKnownKey == id) return true;
    Sqlite::TSqliteStatement query(*FDb, "SELECT 1 FROM RegKey WHERE Id = ?");
    query.Bind(1, id);
    if (!query.Step()) return false;
    if (FSnapshot != nullptr) FKnownKey = id;
    return true;
  }

  // PRAGMA data_version, asked once per lingering read for the same reason.
  std::int64_t DataVersion() REQUIRES(Mutex) {
    if (FSnapshot != nullptr && FKnownVersion >= 0) return FKnownVersion;
    std::int64_t version = FDb->DataVersion();
    if (FSnapshot != nullptr) FKnownVersion = version;
    return version;
  }

  // A run of a key's values in creation order, each findable by its folded
  // name: the whole key when it begins at the first value and ends at the
  // last, else a part of it of about CacheBound.
  struct TCachedValue {
    std::int64_t Id = 0;
    DWORD Type = REG_NONE;
    std::string_view Name;  // in the run's bytes
    std::string_view Data;
  };
  struct TKeyValues {
    std::vector<TCachedValue> Values;
    std::optional<DWORD> FirstIndex;  // the enumeration index of Values[0], when known
    bool FromFirst = false;           // no value of the key comes before the run
    bool ToLast = false;              // none comes after it
    bool Whole() const { return FromFirst && ToLast; }

    // Adds a value, its name and data copied into the run's bytes: chunks
    // filled one after the other and never grown past what they reserved,
    // so that the views into them stay valid, with no allocation per value.
    void Add(std::int64_t id, DWORD type, std::string_view name, std::string_view data) {
      const std::size_t size = name.size() + data.size();
      if (FChunks.empty() || FChunks.back().capacity() - FChunks.back().size() < size) {
        FChunks.emplace_back();
        FChunks.back().reserve(std::max(size, ChunkBytes));
      }
      std::string& chunk = FChunks.back();
      const std::size_t at = chunk.size();
      chunk.append(name).append(data);
      const std::string_view bytes = std::string_view{chunk}.substr(at, size);
      Values.push_back({id, type, bytes.substr(0, name.size()), bytes.substr(name.size())});
    }

    // The value of folded name `fold` in the run, or null. A walk by name in
    // creation order asks for the value at `near` or the one after it, which
    // are looked at first; the names are hashed at the first look-up
    // elsewhere, so that a run walked in order is never hashed.
    const TCachedValue* Find(const std::string& fold, std::size_t near) const {
      for (std::size_t i = near; i < Values.size() && i < near + 2; ++i) {
        if (FoldsTo(Values[i].Name, fold)) return &Values[i];
      }
      if (FByFold.empty() && !Values.empty()) {
        FByFold.reserve(Values.size());
        for (std::size_t i = 0; i < Values.size(); ++i) FByFold.emplace(Fold(Values[i].Name), i);
      }
      auto found = FByFold.find(fold);
      return found == FByFold.end() ? nullptr : &Values[found->second];
    }

  private:
    static constexpr std::size_t ChunkBytes = 64 * 1024;
    std::vector<std::string> FChunks;
    mutable std::unordered_map<std::string, std::size_t> FByFold;
  };

  // The values of key `id` kept from the calls before, or null when none
  // are. They are read at the second call on the same key with nothing
  // changed in between (so that a single read, or reads between writes,
  // never reads a large key), from the first value on, up to CacheBound; and
  // kept while nothing changed the store: data_version the same (no other
  // connection committed) and this connection's change count the same (it
  // wrote nothing). Only a lingering read uses them, never the calls inside
  // a write transaction, whose changes may yet be rolled back. Mutex held.
  const TKeyValues* Values(std::int64_t id) REQUIRES(Mutex) {
    if (FSnapshot == nullptr) return nullptr;
    const std::int64_t version = DataVersion();
    const std::int64_t changes = sqlite3_total_changes64(FDb->Handle());
    const bool same = FCachedKey == id && FCachedVersion == version && FCachedChanges == changes;
    if (same && FCached != nullptr) return FCached.get();
    Forget();
    FCachedKey = id;
    FCachedVersion = version;
    FCachedChanges = changes;
    if (!same) return nullptr;  // the first call: this one asks SQLite for its own row
    return ReadRun(id, 0, DWORD{0});
  }

  // A key too large to keep whole is read run after run, each in place of
  // the one before, as its callers walk it in creation order: the values
  // of key `id` after row `afterId` (0: from the first), `firstIndex` the
  // enumeration index of the first of them when known. Only called on the
  // key Values() has just answered for. Mutex held.
  const TKeyValues* ReadRun(std::int64_t id, std::int64_t afterId, std::optional<DWORD> firstIndex) REQUIRES(Mutex) {
    auto values = std::make_unique<TKeyValues>();
    values->FirstIndex = firstIndex;
    values->FromFirst = afterId == 0;
    values->ToLast = true;
    // The first run tells whether the key fits CacheBound whole; the later
    // ones are shorter, so that what a walk looks up stays in the CPU's caches.
    const std::size_t bound = afterId == 0 ? CacheBound : RunBound;
    std::size_t size = 0;
    Sqlite::TSqliteStatement query(*FDb,
                                   "SELECT Id, Name, Type, Data FROM RegValue WHERE KeyId = ? AND Id > ? ORDER BY Id");
    query.Bind(1, id);
    query.Bind(2, afterId);
    while (query.Step()) {
      const std::string_view name = query.View(1);
      const std::string_view data = query.View(3);
      const std::size_t rowSize = name.size() + data.size();
      if (!values->Values.empty() && size + rowSize > bound) {
        values->ToLast = false;
        break;
      }
      values->Add(query.Int(0), static_cast<DWORD>(query.Int(2)), name, data);
      size += rowSize;
    }
    // The first run stays beside the later ones: a second walk from the
    // first value (the names an enumeration gave, read one by one) starts there.
    if (FCached != nullptr && FCached->FromFirst && FHead == nullptr) {
      FHead = std::move(FCached);
    } else if (FServedRun == FCached.get()) {
      FServedRun = nullptr;  // the run it points into goes now
    }
    FCached = std::move(values);
    return FCached.get();
  }

  // The kept value of folded name `fold` of the key Values() has just
  // answered for, or null: looked for in the run served from last, near the
  // value served last, then in the other one from its start.
  const TCachedValue* FindKept(const std::string& fold) REQUIRES(Mutex) {
    // A walk by name that has reached the end of its run asks for the first
    // value of the run after it: that run is read at once, rather than the
    // name looked for in the other run and then in the store.
    if (FServedRun != nullptr && !FServedRun->ToLast && FServedPlace + 1 == FServedRun->Values.size() &&
        !FoldsTo(FServedRun->Values[FServedPlace].Name, fold)) {
      std::optional<DWORD> first;
      if (FServedRun->FirstIndex) first = *FServedRun->FirstIndex + static_cast<DWORD>(FServedRun->Values.size());
      const TKeyValues* next = ReadRun(FCachedKey, FServedRun->Values.back().Id, first);
      if (!next->Values.empty() && FoldsTo(next->Values.front().Name, fold)) {
        Served(next->Values.front().Id, next, 0);
        return &next->Values.front();
      }
    }
    const TKeyValues* runs[] = {FServedRun, FServedRun == FCached.get() ? FHead.get() : FCached.get()};
    for (const TKeyValues* run : runs) {
      if (run == nullptr) continue;
      if (const TCachedValue* value = run->Find(fold, run == FServedRun ? FServedPlace : 0)) {
        Served(value->Id, run, static_cast<std::size_t>(value - run->Values.data()));
        return value;
      }
    }
    return nullptr;
  }

  // The first run, kept beside the current one, or null.
  const TKeyValues* Head() const REQUIRES(Mutex) { return FHead.get(); }

  // The row of the value that a read of key `id` handed out last (and its
  // place in a kept run, if it came from one), so that a walk by name in
  // creation order can be told from reads here and there.
  void Served(std::int64_t valueId, const TKeyValues* run = nullptr, std::size_t place = 0) REQUIRES(Mutex) {
    FLastServed = valueId;
    FServedRun = run;
    FServedPlace = place;
  }
  // Whether row `valueId` of key `id` comes right after the one served last.
  bool FollowsLastServed(std::int64_t id, std::int64_t valueId) REQUIRES(Mutex) {
    if (FLastServed == 0 || valueId <= FLastServed) return false;
    Sqlite::TSqliteStatement between(*FDb, "SELECT 1 FROM RegValue WHERE KeyId = ? AND Id > ? AND Id < ? LIMIT 1");
    between.Bind(1, id);
    between.Bind(2, FLastServed);
    between.Bind(3, valueId);
    return !between.Step();
  }
  std::int64_t LastServed() const REQUIRES(Mutex) { return FLastServed; }

  // Drops the kept values, after a failure.
  void Forget() REQUIRES(Mutex) {
    FCached.reset();
    FHead.reset();
    FCachedKey = 0;
    Served(0);
  }

  const std::filesystem::path& Root() const { return FRoot; }
  bool Writable() const REQUIRES(Mutex) { return FWritable; }

  // A number of its own for each connection this process opens, so that what
  // a thread remembers about one connection (where an enumeration stopped) is
  // never taken for another opened later at the same address.
  std::uint64_t ConnectionSerial() const REQUIRES(Mutex) { return FConnectionSerial; }

  // The connection, or null when the store has no contents yet and cannot be
  // created (an empty, read-only store holding only the root key). Throws
  // EOSError when the root or the store fails its checks, the file is no
  // database or the disk is full.
  Sqlite::TSqliteConnection* Db() REQUIRES(Mutex) {
    if (FDb == nullptr) Open();
    return FDb.get();
  }

  // Counts the open keys (handles) of this store; the last one closed may
  // close the connection. Mutex held.
  void KeyOpened() REQUIRES(Mutex) { ++FOpenKeys; }
  void KeyClosed() REQUIRES(Mutex) {
    --FOpenKeys;
    CloseIfIdle();
  }

  // Guards the store. The registry calls hand the locked store to the bodies
  // they run (lambdas), which the analysis cannot follow the lock into: each
  // body begins with Mutex.AssertHeld().
  Platform::TMutex Mutex;

private:
  void Open() REQUIRES(Mutex) {
    auto file = FRoot / "registry.db";
    Platform::EnsureRoot();
    bool exists = Platform::CheckRootStore(file);
    bool canWrite = false;
    try {
      if (!exists) Platform::EnsurePrivateFile(file);
      canWrite = ::access(FRoot.c_str(), W_OK | X_OK) == 0 && ::access(file.c_str(), W_OK) == 0;
    } catch (const EOSError&) {
      canWrite = false;
    }
    FWritable = false;
    try {
      if (canWrite) {
        // Whoever may write the file gets a writable store. A lock held by
        // another process (while it creates the schema, say) is waited for
        // by the busy handler; should it outlast that, the store is not taken
        // as read-only for the rest of this process: the next call tries again.
        FDb = Connect(file, Sqlite::TSqliteConnection::TAccess::ReadWrite);
        CreateSchema(RefuseNewerSchema(file));
        FConnectionSerial = ++ConnectionsOpened;
        FWritable = true;
        return;
      }
      if (exists) {
        FDb = Connect(file, Sqlite::TSqliteConnection::TAccess::ReadOnly);
        RefuseNewerSchema(file);
        FConnectionSerial = ++ConnectionsOpened;
        if (HasSchema()) return;
      }
    } catch (const Sqlite::ESqliteError& failure) {
      FDb.reset();
      // A file that is no database and a full disk are failures of their
      // own, not a store to wait for or to read as empty.
      switch (failure.SqliteCode & 0xFF) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_FULL: throw;
        default: break;
      }
    }
    FDb.reset();
  }

  // The first read of a fresh connection, before any statement that could
  // change the file (the journal mode, the schema): a store laid out by a
  // newer program is left exactly as it is. Returns the file's layout
  // number; throws EOSError.
  std::int64_t RefuseNewerSchema(const std::filesystem::path& file) REQUIRES(Mutex) {
    std::int64_t version = 0;
    {
      Sqlite::TSqliteStatement query(*FDb, "PRAGMA user_version");
      if (query.Step()) version = query.Int(0);
    }
    if (version > SchemaVersion) {
      FDb.reset();
      throw EOSError("Cannot use the registry '" + file.string() + "': it was made by a newer version (layout " +
                         std::to_string(version) + ", this program knows " + std::to_string(SchemaVersion) + ")",
                     ERROR_REVISION_MISMATCH);
    }
    return version;
  }

  static std::unique_ptr<Sqlite::TSqliteConnection> Connect(const std::filesystem::path& file,
                                                            Sqlite::TSqliteConnection::TAccess access) {
    auto connection = std::make_unique<Sqlite::TSqliteConnection>(
        file, access, Sqlite::TSqliteConnection::TStoreNames{"the registry", ERROR_READ_FAULT, ERROR_CANTWRITE},
        std::chrono::milliseconds(BusyTimeoutMs));
    connection->Execute("PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
    return connection;
  }

  void CreateSchema(std::int64_t version) REQUIRES(Mutex) {
    // journal_mode needs no transaction; DELETE keeps read-only users working.
    FDb->Execute("PRAGMA journal_mode=DELETE");
    FDb->SetAsideRoom(DeleteRoomBytes);
    Sqlite::TSqliteTransaction transaction(*FDb, Sqlite::TSqliteTransaction::TMode::Write);
    FDb->Execute(
        "CREATE TABLE IF NOT EXISTS RegKey("
        "  Id INTEGER PRIMARY KEY AUTOINCREMENT,"
        "  Parent INTEGER REFERENCES RegKey(Id),"
        "  Name BLOB NOT NULL,"
        "  Fold BLOB NOT NULL);"
        "CREATE UNIQUE INDEX IF NOT EXISTS RegKeyByName ON RegKey(Parent, Fold);"
        "CREATE TABLE IF NOT EXISTS RegValue("
        "  Id INTEGER PRIMARY KEY AUTOINCREMENT,"
        "  KeyId INTEGER NOT NULL REFERENCES RegKey(Id),"
        "  Name BLOB NOT NULL,"
        "  Fold BLOB NOT NULL,"
        "  Type INTEGER NOT NULL,"
        "  Data BLOB NOT NULL);"
        "CREATE UNIQUE INDEX IF NOT EXISTS RegValueByName ON RegValue(KeyId, Fold);"
        // Enumeration walks one key's values in creation order.
        "CREATE INDEX IF NOT EXISTS RegValueByKey ON RegValue(KeyId, Id);"
        "INSERT OR IGNORE INTO RegKey(Id, Parent, Name, Fold)"
        "  VALUES(1, NULL, CAST('HKEY_LOCAL_MACHINE' AS BLOB), CAST('hkey_local_machine' AS BLOB));");
    // Written once, so that opening an up-to-date store changes nothing in it.
    if (version < SchemaVersion) FDb->Execute(("PRAGMA user_version=" + std::to_string(SchemaVersion)).c_str());
    transaction.Commit();
  }

  bool HasSchema() REQUIRES(Mutex) {
    Sqlite::TSqliteStatement query(
        *FDb, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('RegKey','RegValue')");
    return query.Step() && query.Int(0) == 2;
  }

  // Closes the connection once the process is done with the registry for
  // now: no key of the store open, no lingering read and no transaction (a
  // service after reading its settings). The memory it held (schema,
  // statements, pages and the kept values: the most a waiting service holds)
  // goes back to the system; the next call opens the store again. Mutex held.
  void CloseIfIdle() REQUIRES(Mutex) {
    if (FOpenKeys > 0 || FSnapshot != nullptr || FDb == nullptr || FDb->InTransaction()) return;
    EndSnapshot();
    Forget();
    FDb.reset();
    ::malloc_trim(0);
  }

  // The releaser: ends each lingering read at its end, sleeping while there is none.
  void EndSnapshots() EXCLUDES(Mutex) {
    Platform::TMutexLock lock(Mutex);
    while (!FStopping) {
      if (FSnapshot == nullptr) {
        lock.Wait(FWake);
      } else if (std::chrono::steady_clock::now() >= FSnapshotEnd) {
        FSnapshot.reset();
        CloseIfIdle();
      } else {
        lock.WaitUntil(FWake, FSnapshotEnd);
      }
    }
  }

  static constexpr auto SnapshotBound = std::chrono::milliseconds(2);
  static constexpr std::size_t CacheBound = 2 * 1024 * 1024;
  static constexpr std::size_t RunBound = 128 * 1024;

  const std::filesystem::path FRoot;
  std::unique_ptr<Sqlite::TSqliteConnection> FDb GUARDED_BY(Mutex);
  bool FWritable GUARDED_BY(Mutex) = false;
  std::unique_ptr<Sqlite::TSqliteTransaction> FSnapshot GUARDED_BY(Mutex);  // ended before FDb closes
  std::int64_t FKnownKey GUARDED_BY(Mutex) = 0;                             // a key found in FSnapshot
  std::int64_t FKnownVersion GUARDED_BY(Mutex) = -1;                        // data_version in FSnapshot
  std::chrono::steady_clock::time_point FSnapshotEnd GUARDED_BY(Mutex);
  std::unique_ptr<TKeyValues> FCached GUARDED_BY(Mutex);  // the values of key FCachedKey, or null
  std::int64_t FCachedKey GUARDED_BY(Mutex) = 0;
  std::int64_t FCachedVersion GUARDED_BY(Mutex) = -1;
  std::int64_t FCachedChanges GUARDED_BY(Mutex) = -1;
  std::int64_t FLastServed GUARDED_BY(Mutex) = 0;            // a row of key FCachedKey
  const TKeyValues* FServedRun GUARDED_BY(Mutex) = nullptr;  // FCached, FHead or null
  std::size_t FServedPlace GUARDED_BY(Mutex) = 0;            // its place there
  std::unique_ptr<TKeyValues> FHead GUARDED_BY(Mutex);  // the run from the first value, when FCached is a later one
  bool FStopping GUARDED_BY(Mutex) = false;
  std::condition_variable FWake;
  // Started under Mutex by the first lingering read; joined by the destructor,
  // after the releaser was told to stop.
  std::thread FReleaser;
  int FOpenKeys GUARDED_BY(Mutex) = 0;
  std::uint64_t FConnectionSerial GUARDED_BY(Mutex) = 0;
  static inline std::atomic<std::uint64_t> ConnectionsOpened{0};
};

// The store of the current platform root; reopened when VEXNOR_ROOT changes.
struct TCurrentStore {
  Platform::TMutex Mutex;
  std::shared_ptr<TStore> Store GUARDED_BY(Mutex);
};

std::shared_ptr<TStore> CurrentStore() {
  static TCurrentStore current;
  auto root = Platform::RootPath();
  Platform::TMutexLock lock(current.Mutex);
  if (!current.Store || current.Store->Root() != root) current.Store = std::make_shared<TStore>(root);
  return current.Store;
}

// An open key: the store it belongs to, the key's row and the handle's rights.
struct TOpenKey {
  std::shared_ptr<TStore> Store;
  std::int64_t KeyId = 0;
  REGSAM Access = 0;
};

// The keys handed out and not yet closed. Lives until the process ends, so
// that keys closed late in the program's exit still find it.
Platform::THandleTable<HKEY, TOpenKey>& OpenKeys() {
  static Platform::TNeverDestroyed<Platform::THandleTable<HKEY, TOpenKey>> table;
  return table.Get();
}

// Called with the store's Mutex held.
HKEY NewHandle(std::shared_ptr<TStore> store, std::int64_t keyId, REGSAM access) {
  store->Mutex.AssertHeld(__func__);
  store->KeyOpened();
  return OpenKeys().Add({std::move(store), keyId, access});
}

// What a call works on: the store, the key and the rights of `key`; none for
// a closed or unknown handle.
std::optional<TOpenKey> Resolve(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return TOpenKey{CurrentStore(), RootKeyId, KEY_ALL_ACCESS};
  return OpenKeys().Find(key);
}

bool KeyExists(Sqlite::TSqliteConnection* db, std::int64_t keyId) {
  Sqlite::TSqliteStatement query(*db, "SELECT 1 FROM RegKey WHERE Id = ?");
  query.Bind(1, keyId);
  return query.Step();
}

// Splits a key path at backslashes. Null or empty means the key itself. An
// empty part (doubled or leading backslash) or a part that is too long is
// refused; one trailing backslash is tolerated, as Windows does. A path of
// more parts than any key may be deep stops after MaxKeyDepth + 1 of them:
// the caller refuses it by its length.
std::optional<std::vector<std::string>> SplitPath(const char* subKey) {
  std::vector<std::string> parts;
  if (subKey == nullptr || *subKey == '\0') return parts;
  std::string_view path(subKey);
  if (path.back() == '\\') path.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part.size() > MaxKeyNameLength) return std::nullopt;
    parts.emplace_back(part);
    if (parts.size() > MaxKeyDepth || end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

std::optional<std::int64_t> FindChild(Sqlite::TSqliteConnection* db, std::int64_t parent, const std::string& name) {
  Sqlite::TSqliteStatement query(*db, "SELECT Id FROM RegKey WHERE Parent = ? AND Fold = ?");
  const std::string folded = Fold(name);
  query.Bind(1, parent);
  query.BindBytes(2, folded);
  if (!query.Step()) return std::nullopt;
  return query.Int(0);
}

// How many levels below HKEY_LOCAL_MACHINE key `id` lies (0 for the root),
// counted up its parents by SQLite itself; the count stops past MaxKeyDepth,
// so a store made deeper by other means (or a loop of parents) still gives a
// bounded answer above it.
std::size_t KeyDepth(Sqlite::TSqliteConnection* db, std::int64_t id) {
  Sqlite::TSqliteStatement query(
      *db,
      "WITH RECURSIVE Up(Parent, Depth) AS ("
      "  SELECT Parent, 0 FROM RegKey WHERE Id = ?1"
      "  UNION ALL SELECT RegKey.Parent, Up.Depth + 1 FROM RegKey JOIN Up ON RegKey.Id = Up.Parent"
      "  WHERE Up.Depth <= ?2)"
      "SELECT coalesce(max(Depth), 0) FROM Up");
  query.Bind(1, id);
  query.Bind(2, static_cast<std::int64_t>(MaxKeyDepth));
  return query.Step() ? static_cast<std::size_t>(query.Int(0)) : 0;
}

bool HasRights(REGSAM granted, REGSAM needed) { return (granted & needed) == needed; }

// Copies `name` into a caller's buffer of *length characters (NUL included);
// on return *length holds the characters copied, without the NUL.
LONG CopyName(std::string_view name, char* buffer, DWORD* length) {
  if (length == nullptr) return ERROR_INVALID_PARAMETER;
  if (buffer == nullptr || *length <= name.size()) {
    *length = static_cast<DWORD>(name.size());
    return ERROR_MORE_DATA;
  }
  // An empty name may come without any storage behind it (a null pointer).
  if (!name.empty()) std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Hands a value's type and bytes to a caller as RegQueryValueExA does.
LONG CopyData(DWORD storedType, std::string_view bytes, DWORD* type, BYTE* data, DWORD* dataSize) {
  if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
  if (type != nullptr) *type = storedType;
  if (dataSize == nullptr) return ERROR_SUCCESS;
  DWORD size = static_cast<DWORD>(bytes.size());
  if (data == nullptr) {
    *dataSize = size;
    return ERROR_SUCCESS;
  }
  if (*dataSize < size) {
    *dataSize = size;
    return ERROR_MORE_DATA;
  }
  if (size > 0) std::memcpy(data, bytes.data(), size);
  *dataSize = size;
  return ERROR_SUCCESS;
}

// Runs `body` with the store locked. After a failure the store drops its
// lingering read and kept values, so that the next call reads afresh; the
// failure goes on to the call's boundary.
template <typename Body>
LONG WithStore(TStore& store, Body&& body) {
  Platform::TMutexLock lock(store.Mutex);
  Platform::TScopeGuard dropOnFailure([&store, failures = std::uncaught_exceptions()] {
    if (std::uncaught_exceptions() == failures) return;
    store.Mutex.AssertHeld(__func__);
    store.EndSnapshot();
    store.Forget();
  });
  return body(store.Db());
}

// The code of a failed call when its failure carries none: the store's own
// codes for a failed write or read, as its SQLite failures carry them.
DWORD StoreFailureCode(bool writing) { return writing ? ERROR_CANTWRITE : ERROR_READ_FAULT; }

enum class TMissingKey { Fail, Create };

// Opens or creates `subKey` below `key`; the common body of the two calls.
LONG OpenOrCreateKey(HKEY key, const char* subKey, REGSAM access, HKEY* result, DWORD* disposition,
                     TMissingKey missing) {
  const bool create = missing == TMissingKey::Create;
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto target = Resolve(key);
  if (!target) return ERROR_INVALID_HANDLE;
  auto parts = SplitPath(subKey);
  if (!parts) return ERROR_INVALID_PARAMETER;
  if (parts->size() > MaxKeyDepth) return ERROR_BADKEY;
  TStore& store = *target->Store;
  return WithStore(store, [&](Sqlite::TSqliteConnection* db) -> LONG {
    store.Mutex.AssertHeld(__func__);
    bool writable = store.Writable();
    if (!writable && (access & WriteRights) != 0) return ERROR_ACCESS_DENIED;
    if (db == nullptr) {
      // No store yet and none can be made: only the root key exists.
      if (!parts->empty()) return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
      *result = NewHandle(target->Store, RootKeyId, access);
      if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
      return ERROR_SUCCESS;
    }
    // Find what exists first under a read transaction; create the rest under a
    // write transaction only when something is missing.
    {
      store.ReadSnapshot();
      if (!store.KeyExists(target->KeyId)) return ERROR_KEY_DELETED;
      std::int64_t id = target->KeyId;
      bool found = true;
      for (const auto& part : *parts) {
        auto child = FindChild(db, id, part);
        if (!child) {
          found = false;
          break;
        }
        id = *child;
      }
      if (found) {
        *result = NewHandle(target->Store, id, access);
        if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
      }
      if (!create) return ERROR_FILE_NOT_FOUND;
    }
    if (!writable) return ERROR_ACCESS_DENIED;
    if (!HasRights(target->Access, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    store.EndSnapshot();
    Sqlite::TSqliteTransaction write(*db, Sqlite::TSqliteTransaction::TMode::Write);
    if (!KeyExists(db, target->KeyId)) return ERROR_KEY_DELETED;
    // Keys nest at most MaxKeyDepth levels in all, however many calls build them.
    if (KeyDepth(db, target->KeyId) + parts->size() > MaxKeyDepth) return ERROR_BADKEY;
    std::int64_t id = target->KeyId;
    bool created = false;
    for (const auto& part : *parts) {
      auto child = FindChild(db, id, part);
      if (child) {
        id = *child;
        continue;
      }
      Sqlite::TSqliteStatement insert(*db, "INSERT INTO RegKey(Parent, Name, Fold) VALUES(?, ?, ?)");
      const std::string folded = Fold(part);
      insert.Bind(1, id);
      insert.BindBytes(2, part);
      insert.BindBytes(3, folded);
      insert.Run();
      id = sqlite3_last_insert_rowid(db->Handle());
      created = true;
    }
    write.Commit();
    *result = NewHandle(target->Store, id, access);
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

// A call's body gets the store too when it asks for it.
template <typename Body>
LONG CallBody(Body& body, Sqlite::TSqliteConnection* db, std::int64_t keyId, TStore& store) {
  if constexpr (std::is_invocable_v<Body, Sqlite::TSqliteConnection*, std::int64_t, TStore&>) {
    return body(db, keyId, store);
  } else {
    return body(db, keyId);
  }
}

// Common checks of the calls that work on the key of a handle.
template <typename Body>
LONG OnOpenKey(HKEY key, REGSAM needed, bool writing, Body&& body) {
  auto target = Resolve(key);
  if (!target) return ERROR_INVALID_HANDLE;
  if (!HasRights(target->Access, needed)) return ERROR_ACCESS_DENIED;
  TStore& store = *target->Store;
  return WithStore(store, [&](Sqlite::TSqliteConnection* db) -> LONG {
    store.Mutex.AssertHeld(__func__);
    if (writing && !store.Writable()) return ERROR_ACCESS_DENIED;
    if (db == nullptr) return CallBody(body, nullptr, target->KeyId, store);
    if (!writing) {
      store.ReadSnapshot();
      if (!store.KeyExists(target->KeyId)) return ERROR_KEY_DELETED;
      return CallBody(body, db, target->KeyId, store);
    }
    store.EndSnapshot();
    Sqlite::TSqliteTransaction transaction(*db, Sqlite::TSqliteTransaction::TMode::Write);
    if (!KeyExists(db, target->KeyId)) return ERROR_KEY_DELETED;
    LONG code = CallBody(body, db, target->KeyId, store);
    if (code == ERROR_SUCCESS) transaction.Commit();
    return code;
  });
}

// Set while a TRegistryTransaction is open (one at a time per process).
std::atomic<bool> ManyCallTransactionOpen{false};

// Deleting is how room is freed: a delete that found no room for its journal
// gives up the room set aside beside the store and runs once more. Inside a
// transaction of many calls the store has undone the whole transaction by
// then, so the call is not run again there: its caller makes the whole
// transaction once more, now with the room.
template <typename Call>
LONG FreeingRoom(Call&& call) {
  LONG code = call();
  if (code == ERROR_DISK_FULL && Sqlite::TSqliteConnection::GiveUpRoom(Platform::RootPath() / "registry.db") &&
      !ManyCallTransactionOpen)
    code = call();
  return code;
}

// The two kinds of registry call, each with the one boundary where what
// fails in it becomes the code it returns.
LONG OpenOrCreate(HKEY key, const char* subKey, REGSAM access, HKEY* result, DWORD* disposition, TMissingKey missing) {
  return static_cast<LONG>(Platform::CodeOfCall(StoreFailureCode(missing == TMissingKey::Create), [&] {
    return OpenOrCreateKey(key, subKey, access, result, disposition, missing);
  }));
}

template <typename Body>
LONG OnKey(HKEY key, REGSAM needed, bool writing, Body&& body) {
  return static_cast<LONG>(Platform::CodeOfCall(
      StoreFailureCode(writing), [&] { return OnOpenKey(key, needed, writing, std::forward<Body>(body)); }));
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD /*options*/, REGSAM access, HKEY* result) {
  return OpenOrCreate(key, subKey, access, result, nullptr, TMissingKey::Fail);
}

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD /*reserved*/, char* /*keyClass*/, DWORD /*options*/,
                     REGSAM access, void* /*security*/, HKEY* result, DWORD* disposition) {
  return OpenOrCreate(key, subKey, access, result, disposition, TMissingKey::Create);
}

LONG RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  return static_cast<LONG>(Platform::CodeOfCall(ERROR_READ_FAULT, [&]() -> LONG {
    auto closed = OpenKeys().Remove(key);
    if (!closed) return ERROR_INVALID_HANDLE;
    Platform::TMutexLock lock(closed->Store->Mutex);
    closed->Store->KeyClosed();
    return ERROR_SUCCESS;
  }));
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* /*reserved*/, DWORD* type, BYTE* data, DWORD* dataSize) {
  std::string name = valueName == nullptr ? std::string() : std::string(valueName);
  if (name.size() > MaxValueNameLength) return ERROR_INVALID_PARAMETER;
  return OnKey(
      key, KEY_QUERY_VALUE, false, [&](Sqlite::TSqliteConnection* db, std::int64_t keyId, TStore& store) -> LONG {
        store.Mutex.AssertHeld(__func__);
        if (db == nullptr) return ERROR_FILE_NOT_FOUND;
        const std::string folded = Fold(name);
        // Whether values are kept, and all of them: asked before the look-up,
        // which may read another run in place of the one answered here.
        const auto* values = store.Values(keyId);
        const bool kept = values != nullptr;
        if (kept) {
          const bool whole = values->Whole();
          if (const auto* value = store.FindKept(folded))
            return CopyData(value->Type, value->Data, type, data, dataSize);
          if (whole) return ERROR_FILE_NOT_FOUND;
        }
        Sqlite::TSqliteStatement query(*db, "SELECT Id, Type, Data FROM RegValue WHERE KeyId = ? AND Fold = ?");
        query.Bind(1, keyId);
        query.BindBytes(2, folded);
        if (!query.Step()) return ERROR_FILE_NOT_FOUND;
        const std::int64_t valueId = query.Int(0);
        // Names read one after the other in creation order (a key's values by
        // the names its enumeration gave) go on in a run of the values kept
        // from here: the next names are found there, not one query each.
        if (kept && store.FollowsLastServed(keyId, valueId)) store.ReadRun(keyId, store.LastServed(), std::nullopt);
        store.Served(valueId);
        return CopyData(static_cast<DWORD>(query.Int(1)), query.View(2), type, data, dataSize);
      });
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD /*reserved*/, DWORD type, const BYTE* data, DWORD dataSize) {
  std::string name = valueName == nullptr ? std::string() : std::string(valueName);
  if (name.size() > MaxValueNameLength) return ERROR_INVALID_PARAMETER;
  if (dataSize > MaxDataSize || (data == nullptr && dataSize != 0)) return ERROR_INVALID_PARAMETER;
  return OnKey(key, KEY_SET_VALUE, true, [&](Sqlite::TSqliteConnection* db, std::int64_t keyId) -> LONG {
    if (db == nullptr) return ERROR_ACCESS_DENIED;
    // An existing value is rewritten in place, keeping its row and so its place
    // in the enumeration; its name keeps the case it was created with.
    Sqlite::TSqliteStatement update(*db, "UPDATE RegValue SET Type = ?, Data = ? WHERE KeyId = ? AND Fold = ?");
    const std::string folded = Fold(name);
    const std::string_view bytes(reinterpret_cast<const char*>(data), data == nullptr ? 0 : dataSize);
    update.Bind(1, static_cast<std::int64_t>(type));
    update.BindBytes(2, bytes);
    update.Bind(3, keyId);
    update.BindBytes(4, folded);
    update.Run();
    if (sqlite3_changes(db->Handle()) == 0) {
      Sqlite::TSqliteStatement insert(*db, "INSERT INTO RegValue(KeyId, Name, Fold, Type, Data) VALUES(?, ?, ?, ?, ?)");
      insert.Bind(1, keyId);
      insert.BindBytes(2, name);
      insert.BindBytes(3, folded);
      insert.Bind(4, static_cast<std::int64_t>(type));
      insert.BindBytes(5, bytes);
      insert.Run();
    }
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueA(HKEY key, const char* valueName) {
  std::string name = valueName == nullptr ? std::string() : std::string(valueName);
  if (name.size() > MaxValueNameLength) return ERROR_INVALID_PARAMETER;
  return OnKey(key, KEY_SET_VALUE, true, [&](Sqlite::TSqliteConnection* db, std::int64_t keyId) -> LONG {
    if (db == nullptr) return ERROR_FILE_NOT_FOUND;
    Sqlite::TSqliteStatement erase(*db, "DELETE FROM RegValue WHERE KeyId = ? AND Fold = ?");
    const std::string folded = Fold(name);
    erase.Bind(1, keyId);
    erase.BindBytes(2, folded);
    erase.Run();
    return sqlite3_changes(db->Handle()) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
  });
}

LONG RegDeleteKeyA(HKEY key, const char* subKey) {
  auto parts = SplitPath(subKey);
  if (!parts) return ERROR_INVALID_PARAMETER;
  if (parts->size() > MaxKeyDepth) return ERROR_BADKEY;
  // Deleting the handle's own key needs DELETE on that handle; a named subkey
  // is opened for deletion internally, as Windows does, so the parent handle's
  // mask does not matter there.
  REGSAM needed = parts->empty() ? REG_DELETE : 0;
  return FreeingRoom([&] {
    return OnKey(key, needed, true, [&](Sqlite::TSqliteConnection* db, std::int64_t keyId) -> LONG {
      if (db == nullptr) return ERROR_FILE_NOT_FOUND;
      std::int64_t id = keyId;
      for (const auto& part : *parts) {
        auto child = FindChild(db, id, part);
        if (!child) return ERROR_FILE_NOT_FOUND;
        id = *child;
      }
      if (id == RootKeyId) return ERROR_ACCESS_DENIED;
      Sqlite::TSqliteStatement children(*db, "SELECT 1 FROM RegKey WHERE Parent = ? LIMIT 1");
      children.Bind(1, id);
      if (children.Step()) return ERROR_ACCESS_DENIED;
      Sqlite::TSqliteStatement values(*db, "DELETE FROM RegValue WHERE KeyId = ?");
      values.Bind(1, id);
      values.Run();
      Sqlite::TSqliteStatement erase(*db, "DELETE FROM RegKey WHERE Id = ?");
      erase.Bind(1, id);
      erase.Run();
      return ERROR_SUCCESS;
    });
  });
}

namespace {

// Where an enumeration of this thread stopped: the key, the index handed out
// last and the state of the store then. Callers walk the indexes 0, 1, 2, ...
// (and ask one again when their buffer was short), so the entry after the
// last one is found from it directly instead of counting from the first
// again, as long as nobody has changed the store in between.
struct TCursorPlace {
  std::uint64_t Connection = 0;  // TStore::ConnectionSerial, 0 for none
  std::int64_t KeyId = 0;
  DWORD Index = 0;
  std::int64_t DataVersion = 0;  // changes when another connection commits
  std::int64_t OwnChanges = 0;   // changes when this connection writes

  static TCursorPlace Now(TStore& store, std::int64_t keyId, DWORD index) REQUIRES(store.Mutex) {
    return {store.ConnectionSerial(), keyId, index, store.DataVersion(), sqlite3_total_changes64(store.Db()->Handle())};
  }
  bool SameStoreAndKey(const TCursorPlace& now) const {
    return Connection != 0 && Connection == now.Connection && KeyId == now.KeyId && DataVersion == now.DataVersion &&
           OwnChanges == now.OwnChanges;
  }
};

struct TValueCursor {
  TCursorPlace Place;
  std::int64_t ValueId = 0;  // the row of the value at Place.Index

  bool Continues(const TCursorPlace& now) const {
    return now.Index > 0 && Place.SameStoreAndKey(now) && Place.Index + 1 == now.Index;
  }
};

// Subkeys are listed by their folded names, which are unique below a parent.
struct TSubKeyCursor {
  TCursorPlace Place;
  std::string Fold;  // the folded name of the subkey at Place.Index

  // The same index again (a caller whose buffer was short) or the next one.
  bool Repeats(const TCursorPlace& now) const { return Place.SameStoreAndKey(now) && Place.Index == now.Index; }
  bool Continues(const TCursorPlace& now) const {
    return now.Index > 0 && Place.SameStoreAndKey(now) && Place.Index + 1 == now.Index;
  }
};

}  // namespace

LONG RegEnumValueA(HKEY key, DWORD index, char* valueName, DWORD* nameLength, DWORD* /*reserved*/, DWORD* type,
                   BYTE* data, DWORD* dataSize) {
  if (nameLength == nullptr) return ERROR_INVALID_PARAMETER;
  return OnKey(
      key, KEY_QUERY_VALUE, false, [&](Sqlite::TSqliteConnection* db, std::int64_t keyId, TStore& store) -> LONG {
        store.Mutex.AssertHeld(__func__);
        if (db == nullptr) return ERROR_NO_MORE_ITEMS;
        const auto* values = store.Values(keyId);
        if (values != nullptr && store.Head() != nullptr && index < store.Head()->Values.size()) values = store.Head();
        // The run after the kept one, when the walk has reached its end.
        if (values != nullptr && values->FirstIndex && !values->ToLast && !values->Values.empty() &&
            index == *values->FirstIndex + values->Values.size())
          values = store.ReadRun(keyId, values->Values.back().Id, index);
        if (values != nullptr && values->FirstIndex && index >= *values->FirstIndex) {
          const std::size_t at = index - *values->FirstIndex;
          if (at < values->Values.size()) {
            const auto& value = values->Values[at];
            store.Served(value.Id, values, at);
            LONG code = CopyName(value.Name, valueName, nameLength);
            if (code != ERROR_SUCCESS) return code;
            return CopyData(value.Type, value.Data, type, data, dataSize);
          }
          if (values->ToLast) return ERROR_NO_MORE_ITEMS;
        }
        thread_local TValueCursor cursor;
        const TCursorPlace now = TCursorPlace::Now(store, keyId, index);
        const bool next = cursor.Continues(now);
        Sqlite::TSqliteStatement query(
            *db, next ? Sqlite::TSqlText(
                            "SELECT Id, Name, Type, Data FROM RegValue WHERE KeyId = ? AND Id > ? ORDER BY Id LIMIT 1")
                      : Sqlite::TSqlText(
                            "SELECT Id, Name, Type, Data FROM RegValue WHERE KeyId = ? ORDER BY Id LIMIT 1 OFFSET ?"));
        query.Bind(1, keyId);
        query.Bind(2, next ? cursor.ValueId : static_cast<std::int64_t>(index));
        if (!query.Step()) return ERROR_NO_MORE_ITEMS;
        cursor = {now, query.Int(0)};
        LONG code = CopyName(query.View(1), valueName, nameLength);
        if (code != ERROR_SUCCESS) return code;
        return CopyData(static_cast<DWORD>(query.Int(2)), query.View(3), type, data, dataSize);
      });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* /*reserved*/, char* keyClass,
                   DWORD* classLength, void* /*lastWriteTime*/) {
  if (nameLength == nullptr) return ERROR_INVALID_PARAMETER;
  return OnKey(
      key, KEY_ENUMERATE_SUB_KEYS, false,
      [&](Sqlite::TSqliteConnection* db, std::int64_t keyId, TStore& store) -> LONG {
        store.Mutex.AssertHeld(__func__);
        if (db == nullptr) return ERROR_NO_MORE_ITEMS;
        // Subkeys come in the order of their folded names, as Windows lists them;
        // the next one is looked up past the last one's name in the index.
        thread_local TSubKeyCursor cursor;
        const TCursorPlace now = TCursorPlace::Now(store, keyId, index);
        const bool again = cursor.Repeats(now);
        const bool next = !again && cursor.Continues(now);
        Sqlite::TSqliteStatement query(
            *db,
            again ? Sqlite::TSqlText("SELECT Name, Fold FROM RegKey WHERE Parent = ? AND Fold = ?")
            : next
                ? Sqlite::TSqlText("SELECT Name, Fold FROM RegKey WHERE Parent = ? AND Fold > ? ORDER BY Fold LIMIT 1")
                : Sqlite::TSqlText("SELECT Name, Fold FROM RegKey WHERE Parent = ? ORDER BY Fold LIMIT 1 OFFSET ?"));
        query.Bind(1, keyId);
        if (again || next) {
          query.BindBytes(2, cursor.Fold);
        } else {
          query.Bind(2, static_cast<std::int64_t>(index));
        }
        if (!query.Step()) return ERROR_NO_MORE_ITEMS;
        cursor = {now, query.Bytes(1)};
        LONG code = CopyName(query.View(0), name, nameLength);
        if (code != ERROR_SUCCESS) return code;
        if (keyClass != nullptr && classLength != nullptr && *classLength > 0) keyClass[0] = '\0';
        if (classLength != nullptr) *classLength = 0;
        return ERROR_SUCCESS;
      });
}

LONG RegQueryInfoKeyA(HKEY key, char* keyClass, DWORD* classLength, DWORD* /*reserved*/, DWORD* subKeys,
                      DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                      DWORD* maxValueLength, DWORD* securityDescriptor, void* /*lastWriteTime*/) {
  return OnKey(key, KEY_QUERY_VALUE, false, [&](Sqlite::TSqliteConnection* db, std::int64_t keyId) -> LONG {
    std::int64_t keyCount = 0, keyMax = 0, valueCount = 0, valueNameMax = 0, valueMax = 0;
    // Only what the caller asks for is counted: the values' count alone is
    // read from the index, and their names and data only when their longest
    // is wanted.
    const bool wantKeys = subKeys != nullptr || maxSubKeyLength != nullptr;
    const bool wantValueSizes = maxValueNameLength != nullptr || maxValueLength != nullptr;
    if (db != nullptr && wantKeys) {
      Sqlite::TSqliteStatement keysInfo(*db,
                                        "SELECT count(*), coalesce(max(length(Name)), 0) FROM RegKey WHERE Parent = ?");
      keysInfo.Bind(1, keyId);
      if (keysInfo.Step()) {
        keyCount = keysInfo.Int(0);
        keyMax = keysInfo.Int(1);
      }
    }
    if (db != nullptr && (values != nullptr || wantValueSizes)) {
      Sqlite::TSqliteStatement valuesInfo(
          *db, wantValueSizes ? Sqlite::TSqlText("SELECT count(*), coalesce(max(length(Name)), 0), "
                                                 "coalesce(max(length(Data)), 0) FROM RegValue WHERE KeyId = ?")
                              : Sqlite::TSqlText("SELECT count(*), 0, 0 FROM RegValue WHERE KeyId = ?"));
      valuesInfo.Bind(1, keyId);
      if (valuesInfo.Step()) {
        valueCount = valuesInfo.Int(0);
        valueNameMax = valuesInfo.Int(1);
        valueMax = valuesInfo.Int(2);
      }
    }
    if (keyClass != nullptr && classLength != nullptr && *classLength > 0) keyClass[0] = '\0';
    if (classLength != nullptr) *classLength = 0;
    if (subKeys != nullptr) *subKeys = static_cast<DWORD>(keyCount);
    if (maxSubKeyLength != nullptr) *maxSubKeyLength = static_cast<DWORD>(keyMax);
    if (maxClassLength != nullptr) *maxClassLength = 0;
    if (values != nullptr) *values = static_cast<DWORD>(valueCount);
    if (maxValueNameLength != nullptr) *maxValueNameLength = static_cast<DWORD>(valueNameMax);
    if (maxValueLength != nullptr) *maxValueLength = static_cast<DWORD>(valueMax);
    if (securityDescriptor != nullptr) *securityDescriptor = 0;
    return ERROR_SUCCESS;
  });
}

struct Registry::TRegistryTransaction::TState {
  std::shared_ptr<TStore> Store;
  std::unique_ptr<Sqlite::TSqliteTransaction> Transaction;
};

Registry::TRegistryTransaction::TRegistryTransaction() : FState(std::make_unique<TState>()) {
  FState->Store = CurrentStore();
  TStore& store = *FState->Store;
  Platform::TMutexLock lock(store.Mutex);
  Sqlite::TSqliteConnection* db = store.Db();
  store.EndSnapshot();
  if (db == nullptr || !store.Writable())
    throw EOSError("Cannot write to the registry '" + (store.Root() / "registry.db").string() + "'",
                   ERROR_ACCESS_DENIED);
  FState->Transaction = std::make_unique<Sqlite::TSqliteTransaction>(*db, Sqlite::TSqliteTransaction::TMode::Write);
  ManyCallTransactionOpen = true;
}

Registry::TRegistryTransaction::~TRegistryTransaction() {
  ManyCallTransactionOpen = false;
  Platform::TMutexLock lock(FState->Store->Mutex);
  FState->Transaction.reset();
}

void Registry::TRegistryTransaction::Commit() {
  Platform::TMutexLock lock(FState->Store->Mutex);
  FState->Transaction->Commit();
}
