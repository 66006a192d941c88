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

#include "platform/registry/WinReg.h"
#include "platform/registry/RegistryTransaction.h"

#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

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

#include "platform/runtime/ErrorBoundary.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/HandleTable.h"
#include "platform/runtime/Mutex.h"
#include "platform/runtime/PlatformRoot.h"
#include "platform/runtime/ScopeGuard.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteError.h"
#include "platform/sqlite/SqliteStatement.h"
#include "platform/sqlite/SqliteTransaction.h"

namespace {

constexpr std::size_t MaxKeyNameLength = 255;
constexpr std::size_t MaxValueNameLength = 16383;
constexpr std::size_t MaxKeyDepth = 512;
constexpr DWORD MaxDataSize = 1024 * 1024;
constexpr int BusyTimeoutMs = 5000;
constexpr std::int64_t RootKeyId = 1;

// Rights that change the store; a read-only store refuses handles asking for them.
constexpr REGSAM WriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | REG_DELETE |
                               0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */;

std::string Fold(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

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

  // A key's values in creation order, each findable by its folded name.
  struct TCachedValue {
    std::string Name;
    DWORD Type = REG_NONE;
    std::string Data;
  };
  struct TKeyValues {
    std::vector<TCachedValue> Values;
    std::unordered_map<std::string, std::size_t> ByFold;
  };

  // The values of key `id`, read whole by one query and kept for the calls
  // after it, or null when they are not kept. They are read at the second
  // call on the same key with nothing changed in between (so that a single
  // read, or reads between writes, never read a large key whole) and kept
  // while nothing changed the store: data_version the same (no other
  // connection committed) and this connection's change count the same (it
  // wrote nothing). Only a lingering read uses them, never the calls inside a
  // write transaction, whose changes may yet be rolled back. A key whose
  // values together exceed CacheBound is not kept. Mutex held.
  const TKeyValues* Values(std::int64_t id) REQUIRES(Mutex) {
    if (FSnapshot == nullptr) return nullptr;
    const std::int64_t version = DataVersion();
    const std::int64_t changes = sqlite3_total_changes64(FDb->Handle());
    const bool same = FCachedKey == id && FCachedVersion == version && FCachedChanges == changes;
    if (same && (FCached != nullptr || FCacheState == TCacheState::TooLarge)) return FCached.get();
    Forget();
    FCachedKey = id;
    FCachedVersion = version;
    FCachedChanges = changes;
    if (!same) return nullptr;  // the first call: this one asks SQLite for its own row
    auto values = std::make_unique<TKeyValues>();
    std::size_t size = 0;
    Sqlite::TSqliteStatement query(*FDb, "SELECT Name, Fold, Type, Data FROM RegValue WHERE KeyId = ? ORDER BY Id");
    query.Bind(1, id);
    while (query.Step()) {
      values->ByFold.emplace(query.Bytes(1), values->Values.size());
      values->Values.push_back({query.Bytes(0), static_cast<DWORD>(query.Int(2)), query.Bytes(3)});
      size += values->Values.back().Name.size() + values->Values.back().Data.size();
      if (size > CacheBound) {
        FCacheState = TCacheState::TooLarge;
        return nullptr;
      }
    }
    FCached = std::move(values);
    return FCached.get();
  }

  // Drops the kept values, after a failure.
  void Forget() REQUIRES(Mutex) {
    FCached.reset();
    FCachedKey = 0;
    FCacheState = TCacheState::Fits;
  }

  const std::filesystem::path& Root() const { return FRoot; }
  bool Writable() const REQUIRES(Mutex) { return FWritable; }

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
        CreateSchema();
        FWritable = true;
        return;
      }
      if (exists) {
        FDb = Connect(file, Sqlite::TSqliteConnection::TAccess::ReadOnly);
        if (HasSchema()) return;
      }
    } catch (const Sqlite::ESqliteError& failure) {
      FDb.reset();
      // A file that is no database and a full disk are failures of their
      // own, not a store to wait for or to read as empty.
      switch (failure.SqliteCode & 0xFF) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_FULL:
          throw;
        default:
          break;
      }
    }
    FDb.reset();
  }

  static std::unique_ptr<Sqlite::TSqliteConnection> Connect(const std::filesystem::path& file,
                                                    Sqlite::TSqliteConnection::TAccess access) {
    auto connection = std::make_unique<Sqlite::TSqliteConnection>(
        file, access, Sqlite::TSqliteConnection::TStoreNames{"the registry", ERROR_READ_FAULT, ERROR_CANTWRITE},
        std::chrono::milliseconds(BusyTimeoutMs));
    connection->Execute("PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
    return connection;
  }

  void CreateSchema() REQUIRES(Mutex) {
    // journal_mode needs no transaction; DELETE keeps read-only users working.
    FDb->Execute("PRAGMA journal_mode=DELETE");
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
    transaction.Commit();
  }

  bool HasSchema() REQUIRES(Mutex) {
    Sqlite::TSqliteStatement query(*FDb,
                           "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('RegKey','RegValue')");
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

  const std::filesystem::path FRoot;
  std::unique_ptr<Sqlite::TSqliteConnection> FDb GUARDED_BY(Mutex);
  bool FWritable GUARDED_BY(Mutex) = false;
  std::unique_ptr<Sqlite::TSqliteTransaction> FSnapshot GUARDED_BY(Mutex);  // ended before FDb closes
  std::int64_t FKnownKey GUARDED_BY(Mutex) = 0;       // a key found in FSnapshot
  std::int64_t FKnownVersion GUARDED_BY(Mutex) = -1;  // data_version in FSnapshot
  std::chrono::steady_clock::time_point FSnapshotEnd GUARDED_BY(Mutex);
  std::unique_ptr<TKeyValues> FCached GUARDED_BY(Mutex);  // the values of key FCachedKey, or null
  std::int64_t FCachedKey GUARDED_BY(Mutex) = 0;
  std::int64_t FCachedVersion GUARDED_BY(Mutex) = -1;
  std::int64_t FCachedChanges GUARDED_BY(Mutex) = -1;
  enum class TCacheState { Fits, TooLarge } FCacheState GUARDED_BY(Mutex) = TCacheState::Fits;
  bool FStopping GUARDED_BY(Mutex) = false;
  std::condition_variable FWake;
  // Started under Mutex by the first lingering read; joined by the destructor,
  // after the releaser was told to stop.
  std::thread FReleaser;
  int FOpenKeys GUARDED_BY(Mutex) = 0;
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
  static auto* table = new Platform::THandleTable<HKEY, TOpenKey>;
  return *table;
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
// refused; one trailing backslash is tolerated, as Windows does.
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
    if (parts.size() > MaxKeyDepth) return std::nullopt;
    if (end == std::string_view::npos) break;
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

bool HasRights(REGSAM granted, REGSAM needed) { return (granted & needed) == needed; }

// Copies `name` into a caller's buffer of *length characters (NUL included);
// on return *length holds the characters copied, without the NUL.
LONG CopyName(const std::string& name, char* buffer, DWORD* length) {
  if (length == nullptr) return ERROR_INVALID_PARAMETER;
  if (buffer == nullptr || *length <= name.size()) {
    *length = static_cast<DWORD>(name.size());
    return ERROR_MORE_DATA;
  }
  std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Hands a value's type and bytes to a caller as RegQueryValueExA does.
LONG CopyData(DWORD storedType, const std::string& bytes, DWORD* type, BYTE* data, DWORD* dataSize) {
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

// The two kinds of registry call, each with the one boundary where what
// fails in it becomes the code it returns.
LONG OpenOrCreate(HKEY key, const char* subKey, REGSAM access, HKEY* result, DWORD* disposition,
                  TMissingKey missing) {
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

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
  std::string name = valueName == nullptr ? std::string() : std::string(valueName);
  if (name.size() > MaxValueNameLength) return ERROR_INVALID_PARAMETER;
  return OnKey(key, KEY_QUERY_VALUE, false, [&](Sqlite::TSqliteConnection* db, std::int64_t keyId, TStore& store) -> LONG {
    store.Mutex.AssertHeld(__func__);
    if (db == nullptr) return ERROR_FILE_NOT_FOUND;
    const std::string folded = Fold(name);
    if (const auto* values = store.Values(keyId)) {
      auto found = values->ByFold.find(folded);
      if (found == values->ByFold.end()) return ERROR_FILE_NOT_FOUND;
      const auto& value = values->Values[found->second];
      return CopyData(value.Type, value.Data, type, data, dataSize);
    }
    Sqlite::TSqliteStatement query(*db, "SELECT Type, Data FROM RegValue WHERE KeyId = ? AND Fold = ?");
    query.Bind(1, keyId);
    query.BindBytes(2, folded);
    if (!query.Step()) return ERROR_FILE_NOT_FOUND;
    return CopyData(static_cast<DWORD>(query.Int(0)), query.Bytes(1), type, data, dataSize);
  });
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                    DWORD dataSize) {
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
  // Deleting the handle's own key needs DELETE on that handle; a named subkey
  // is opened for deletion internally, as Windows does, so the parent handle's
  // mask does not matter there.
  REGSAM needed = parts->empty() ? REG_DELETE : 0;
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
}

namespace {

// Where the last value enumeration of this thread stopped.
struct TValueCursor {
  Sqlite::TSqliteConnection* Db = nullptr;
  std::int64_t KeyId = 0;
  DWORD Index = 0;
  std::int64_t DataVersion = 0;   // changes when another connection commits
  std::int64_t OwnChanges = 0;    // changes when this connection writes
  std::int64_t ValueId = 0;

  bool Continues(const TValueCursor& now) const {
    return Db == now.Db && KeyId == now.KeyId && Index + 1 == now.Index && DataVersion == now.DataVersion &&
           OwnChanges == now.OwnChanges;
  }
};


}  // namespace

LONG RegEnumValueA(HKEY key, DWORD index, char* valueName, DWORD* nameLength, DWORD* /*reserved*/, DWORD* type,
                   BYTE* data, DWORD* dataSize) {
  if (nameLength == nullptr) return ERROR_INVALID_PARAMETER;
  return OnKey(key, KEY_QUERY_VALUE, false, [&](Sqlite::TSqliteConnection* db, std::int64_t keyId, TStore& store) -> LONG {
    store.Mutex.AssertHeld(__func__);
    if (db == nullptr) return ERROR_NO_MORE_ITEMS;
    if (const auto* values = store.Values(keyId)) {
      if (index >= values->Values.size()) return ERROR_NO_MORE_ITEMS;
      const auto& value = values->Values[index];
      LONG code = CopyName(value.Name, valueName, nameLength);
      if (code != ERROR_SUCCESS) return code;
      return CopyData(value.Type, value.Data, type, data, dataSize);
    }
    // Callers walk the indexes 0, 1, 2, ...: the value after the one handed
    // out last is found from its row directly instead of counting from the
    // first again, as long as nobody has changed the store in between.
    thread_local TValueCursor cursor;
    const TValueCursor now{db, keyId, index, store.DataVersion(), sqlite3_total_changes64(db->Handle()), 0};
    const bool next = index > 0 && cursor.Continues(now);
    Sqlite::TSqliteStatement query(*db, next ? "SELECT Id, Name, Type, Data FROM RegValue WHERE KeyId = ? AND Id > ? ORDER BY Id LIMIT 1"
                              : "SELECT Id, Name, Type, Data FROM RegValue WHERE KeyId = ? ORDER BY Id LIMIT 1 OFFSET ?");
    query.Bind(1, keyId);
    query.Bind(2, next ? cursor.ValueId : static_cast<std::int64_t>(index));
    if (!query.Step()) return ERROR_NO_MORE_ITEMS;
    cursor = now;
    cursor.ValueId = query.Int(0);
    LONG code = CopyName(query.Bytes(1), valueName, nameLength);
    if (code != ERROR_SUCCESS) return code;
    return CopyData(static_cast<DWORD>(query.Int(2)), query.Bytes(3), type, data, dataSize);
  });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* /*reserved*/, char* keyClass,
                   DWORD* classLength, void* /*lastWriteTime*/) {
  if (nameLength == nullptr) return ERROR_INVALID_PARAMETER;
  return OnKey(key, KEY_ENUMERATE_SUB_KEYS, false, [&](Sqlite::TSqliteConnection* db, std::int64_t keyId) -> LONG {
    if (db == nullptr) return ERROR_NO_MORE_ITEMS;
    // Subkeys come in the order of their folded names, as Windows lists them.
    Sqlite::TSqliteStatement query(*db, "SELECT Name FROM RegKey WHERE Parent = ? ORDER BY Fold LIMIT 1 OFFSET ?");
    query.Bind(1, keyId);
    query.Bind(2, static_cast<std::int64_t>(index));
    if (!query.Step()) return ERROR_NO_MORE_ITEMS;
    LONG code = CopyName(query.Bytes(0), name, nameLength);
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
    if (db != nullptr) {
      Sqlite::TSqliteStatement keysInfo(*db, "SELECT count(*), coalesce(max(length(Name)), 0) FROM RegKey WHERE Parent = ?");
      keysInfo.Bind(1, keyId);
      if (keysInfo.Step()) {
        keyCount = keysInfo.Int(0);
        keyMax = keysInfo.Int(1);
      }
      Sqlite::TSqliteStatement valuesInfo(*db,
                            "SELECT count(*), coalesce(max(length(Name)), 0), coalesce(max(length(Data)), 0) "
                            "FROM RegValue WHERE KeyId = ?");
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
}

Registry::TRegistryTransaction::~TRegistryTransaction() {
  Platform::TMutexLock lock(FState->Store->Mutex);
  FState->Transaction.reset();
}

void Registry::TRegistryTransaction::Commit() {
  Platform::TMutexLock lock(FState->Store->Mutex);
  FState->Transaction->Commit();
}
