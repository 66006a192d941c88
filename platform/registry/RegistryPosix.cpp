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

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/runtime/Exception.h"
#include "platform/runtime/PlatformRoot.h"

namespace {

constexpr std::size_t MaxKeyNameLength = 255;
constexpr std::size_t MaxValueNameLength = 16383;
constexpr std::size_t MaxKeyDepth = 512;
constexpr DWORD MaxDataSize = 1024 * 1024;
constexpr int BusyTimeoutMs = 5000;
constexpr sqlite3_int64 RootKeyId = 1;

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

// ---------------------------------------------------------------------------
// Thin RAII wrappers over the SQLite C API.

class TStatement {
public:
  TStatement(sqlite3* db, const char* sql) {
    FResult = sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr);
  }
  ~TStatement() { sqlite3_finalize(FStmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  bool Ok() const { return FResult == SQLITE_OK; }
  int PrepareResult() const { return FResult; }

  void Bind(int index, sqlite3_int64 value) { sqlite3_bind_int64(FStmt, index, value); }
  // Binds bytes as a BLOB; an empty range binds a zero-length BLOB, not NULL.
  void Bind(int index, const void* data, std::size_t size) {
    static const char empty = 0;
    sqlite3_bind_blob64(FStmt, index, size == 0 ? &empty : data, size, SQLITE_TRANSIENT);
  }
  void Bind(int index, std::string_view text) { Bind(index, text.data(), text.size()); }

  int Step() { return sqlite3_step(FStmt); }

  sqlite3_int64 Int(int column) { return sqlite3_column_int64(FStmt, column); }
  std::string Blob(int column) {
    const void* data = sqlite3_column_blob(FStmt, column);
    int size = sqlite3_column_bytes(FStmt, column);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
  }

private:
  sqlite3_stmt* FStmt = nullptr;
  int FResult;
};

// An SQLite failure inside one registry call; carries the Windows code to return.
struct TStoreFailure {
  LONG Code;
};

LONG CodeFor(int sqliteResult, bool writing) {
  switch (sqliteResult & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return ERROR_FILE_CORRUPT;
    case SQLITE_TOOBIG:
      return ERROR_INVALID_PARAMETER;
    default:
      return writing ? ERROR_CANTWRITE : ERROR_READ_FAULT;
  }
}

// One transaction; rolled back unless committed.
class TTransaction {
public:
  enum class TMode { Read, Write };
  TTransaction(sqlite3* db, TMode mode) : FDb(db), FWriting(mode == TMode::Write) {
    int rc = sqlite3_exec(db, FWriting ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw TStoreFailure{CodeFor(rc, FWriting)};
    FActive = true;
  }
  ~TTransaction() {
    if (FActive) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;

  void Commit() {
    int rc = sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw TStoreFailure{CodeFor(rc, FWriting)};
    FActive = false;
  }

private:
  sqlite3* FDb;
  bool FWriting;
  bool FActive = false;
};

// Runs a statement to completion (no rows expected), throwing on failure.
void Exec(TStatement& statement, bool writing) {
  if (!statement.Ok()) throw TStoreFailure{CodeFor(statement.PrepareResult(), writing)};
  int rc = statement.Step();
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw TStoreFailure{CodeFor(rc, writing)};
}

// Steps a query: true for a row, false at the end, throws on failure.
bool Next(TStatement& statement) {
  if (!statement.Ok()) throw TStoreFailure{CodeFor(statement.PrepareResult(), false)};
  int rc = statement.Step();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw TStoreFailure{CodeFor(rc, false)};
}

// ---------------------------------------------------------------------------
// The connection to one platform root's registry.db.

class TStore {
public:
  // Opened at the first call, so that a refusal reaches that call as its code.
  explicit TStore(std::filesystem::path root) : FRoot(std::move(root)) {}
  ~TStore() { sqlite3_close_v2(FDb); }
  TStore(const TStore&) = delete;
  TStore& operator=(const TStore&) = delete;

  const std::filesystem::path& Root() const { return FRoot; }
  bool Writable() const { return FWritable; }

  // The connection, or null when the store has no contents yet and cannot be
  // created (an empty, read-only store holding only the root key). Throws
  // TStoreFailure when the root or the store fails its checks or the file is
  // no database.
  sqlite3* Db() {
    if (FDb == nullptr) Open();
    return FDb;
  }

  std::mutex Mutex;

private:
  void Open() {
    auto file = FRoot / "registry.db";
    bool exists = false;
    try {
      Platform::EnsureRoot();
      exists = Platform::CheckRootStore(file);
    } catch (const EOSError& refusal) {
      throw TStoreFailure{static_cast<LONG>(refusal.ErrorCode)};
    }
    bool canWrite = false;
    try {
      if (!exists) Platform::EnsurePrivateFile(file);
      canWrite = ::access(FRoot.c_str(), W_OK | X_OK) == 0 && ::access(file.c_str(), W_OK) == 0;
    } catch (const EOSError&) {
      canWrite = false;
    }
    FWritable = false;
    if (canWrite) {
      // Whoever may write the file gets a writable store. Opening it can meet
      // another process's lock (while it creates the schema, say) beyond what
      // SQLite's busy wait covers; that is no reason to take the store as
      // read-only for the rest of this process, so try again for a while,
      // then leave it to the next call.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMs);
      for (;;) {
        int result = OpenWith(file, SQLITE_OPEN_READWRITE) ? CreateSchema() : sqlite3_extended_errcode(FDb);
        if (result == SQLITE_OK) {
          FWritable = true;
          return;
        }
        CloseAfter(result);
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    std::error_code ec;
    if (std::filesystem::exists(file, ec) && OpenWith(file, SQLITE_OPEN_READONLY) && HasSchema()) return;
    CloseAfter(FDb != nullptr ? sqlite3_extended_errcode(FDb) : SQLITE_OK);
  }

  // Closes the connection after a failed open; a file that is no database and
  // a full disk are failures of their own, not a store to wait for or to read as empty.
  void CloseAfter(int result) {
    Close();
    switch (result & 0xFF) {
      case SQLITE_NOTADB:
      case SQLITE_CORRUPT:
      case SQLITE_FULL: throw TStoreFailure{CodeFor(result, true)};
      default: break;
    }
  }

  bool OpenWith(const std::filesystem::path& file, int flags) {
    int rc = sqlite3_open_v2(file.c_str(), &FDb, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) return false;
    sqlite3_busy_timeout(FDb, BusyTimeoutMs);
    sqlite3_extended_result_codes(FDb, 1);
    return sqlite3_exec(FDb, "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr) ==
           SQLITE_OK;
  }

  // The SQLite result: SQLITE_OK once the tables are there.
  int CreateSchema() {
    // journal_mode needs no transaction; DELETE keeps read-only users working.
    if (sqlite3_exec(FDb, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
      return sqlite3_extended_errcode(FDb);
    static const char* const schema =
        "BEGIN IMMEDIATE;"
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
        "  VALUES(1, NULL, CAST('HKEY_LOCAL_MACHINE' AS BLOB), CAST('hkey_local_machine' AS BLOB));"
        "COMMIT;";
    if (sqlite3_exec(FDb, schema, nullptr, nullptr, nullptr) == SQLITE_OK) return SQLITE_OK;
    int result = sqlite3_extended_errcode(FDb);
    sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    return result;
  }

  bool HasSchema() {
    TStatement query(FDb, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('RegKey','RegValue')");
    return query.Ok() && query.Step() == SQLITE_ROW && query.Int(0) == 2;
  }

  void Close() {
    sqlite3_close_v2(FDb);
    FDb = nullptr;
  }

  std::filesystem::path FRoot;
  sqlite3* FDb = nullptr;
  bool FWritable = false;
};

// The store of the current platform root; reopened when VEXNOR_ROOT changes.
std::shared_ptr<TStore> CurrentStore() {
  static std::mutex mutex;
  static std::shared_ptr<TStore> store;
  auto root = Platform::RootPath();
  std::lock_guard lock(mutex);
  if (!store || store->Root() != root) store = std::make_shared<TStore>(root);
  return store;
}

}  // namespace

// An open key: the store it belongs to, the key's row and the handle's rights.
struct TRegKeyHandle {
  std::shared_ptr<TStore> Store;
  sqlite3_int64 KeyId;
  REGSAM Access;
};

namespace {

// Handles handed out and not yet closed, so that a stale or foreign pointer is
// answered with ERROR_INVALID_HANDLE instead of being dereferenced.
std::mutex HandlesMutex;
std::unordered_set<HKEY>& LiveHandles() {
  static std::unordered_set<HKEY> handles;
  return handles;
}

HKEY NewHandle(std::shared_ptr<TStore> store, sqlite3_int64 keyId, REGSAM access) {
  auto* handle = new TRegKeyHandle{std::move(store), keyId, access};
  std::lock_guard lock(HandlesMutex);
  LiveHandles().insert(handle);
  return handle;
}

// What a call works on: the store, the key and the rights of `key`.
struct TTarget {
  std::shared_ptr<TStore> Store;
  sqlite3_int64 KeyId = 0;
  REGSAM Access = 0;
};

std::optional<TTarget> Resolve(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return TTarget{CurrentStore(), RootKeyId, KEY_ALL_ACCESS};
  std::lock_guard lock(HandlesMutex);
  if (key == nullptr || LiveHandles().count(key) == 0) return std::nullopt;
  return TTarget{key->Store, key->KeyId, key->Access};
}

bool KeyExists(sqlite3* db, sqlite3_int64 keyId) {
  TStatement query(db, "SELECT 1 FROM RegKey WHERE Id = ?");
  query.Bind(1, keyId);
  return Next(query);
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

std::optional<sqlite3_int64> FindChild(sqlite3* db, sqlite3_int64 parent, const std::string& name) {
  TStatement query(db, "SELECT Id FROM RegKey WHERE Parent = ? AND Fold = ?");
  query.Bind(1, parent);
  query.Bind(2, Fold(name));
  if (!Next(query)) return std::nullopt;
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

// Runs `body` with the store locked, turning SQLite failures into error codes.
template <typename Body>
LONG WithStore(TStore& store, Body&& body) {
  std::lock_guard lock(store.Mutex);
  try {
    return body(store.Db());
  } catch (const TStoreFailure& failure) {
    return failure.Code;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// Opens or creates `subKey` below `key`; the common body of the two calls.
LONG OpenOrCreate(HKEY key, const char* subKey, REGSAM access, HKEY* result, DWORD* disposition, bool create) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto target = Resolve(key);
  if (!target) return ERROR_INVALID_HANDLE;
  auto parts = SplitPath(subKey);
  if (!parts) return ERROR_INVALID_PARAMETER;
  TStore& store = *target->Store;
  return WithStore(store, [&](sqlite3* db) -> LONG {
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
      TTransaction read(db, TTransaction::TMode::Read);
      if (!KeyExists(db, target->KeyId)) return ERROR_KEY_DELETED;
      sqlite3_int64 id = target->KeyId;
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
    TTransaction write(db, TTransaction::TMode::Write);
    if (!KeyExists(db, target->KeyId)) return ERROR_KEY_DELETED;
    sqlite3_int64 id = target->KeyId;
    bool created = false;
    for (const auto& part : *parts) {
      auto child = FindChild(db, id, part);
      if (child) {
        id = *child;
        continue;
      }
      TStatement insert(db, "INSERT INTO RegKey(Parent, Name, Fold) VALUES(?, ?, ?)");
      insert.Bind(1, id);
      insert.Bind(2, part);
      insert.Bind(3, Fold(part));
      Exec(insert, true);
      id = sqlite3_last_insert_rowid(db);
      created = true;
    }
    write.Commit();
    *result = NewHandle(target->Store, id, access);
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

// Common checks of the calls that work on the key of a handle.
template <typename Body>
LONG OnKey(HKEY key, REGSAM needed, bool writing, Body&& body) {
  auto target = Resolve(key);
  if (!target) return ERROR_INVALID_HANDLE;
  if (!HasRights(target->Access, needed)) return ERROR_ACCESS_DENIED;
  TStore& store = *target->Store;
  return WithStore(store, [&](sqlite3* db) -> LONG {
    if (writing && !store.Writable()) return ERROR_ACCESS_DENIED;
    if (db == nullptr) return body(nullptr, target->KeyId);
    TTransaction transaction(db, writing ? TTransaction::TMode::Write : TTransaction::TMode::Read);
    if (!KeyExists(db, target->KeyId)) return ERROR_KEY_DELETED;
    LONG code = body(db, target->KeyId);
    if (code == ERROR_SUCCESS) transaction.Commit();
    return code;
  });
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD /*options*/, REGSAM access, HKEY* result) {
  return OpenOrCreate(key, subKey, access, result, nullptr, false);
}

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD /*reserved*/, char* /*keyClass*/, DWORD /*options*/,
                     REGSAM access, void* /*security*/, HKEY* result, DWORD* disposition) {
  return OpenOrCreate(key, subKey, access, result, disposition, true);
}

LONG RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  {
    std::lock_guard lock(HandlesMutex);
    if (key == nullptr || LiveHandles().erase(key) == 0) return ERROR_INVALID_HANDLE;
  }
  delete key;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
  std::string name = valueName == nullptr ? std::string() : std::string(valueName);
  if (name.size() > MaxValueNameLength) return ERROR_INVALID_PARAMETER;
  return OnKey(key, KEY_QUERY_VALUE, false, [&](sqlite3* db, sqlite3_int64 keyId) -> LONG {
    if (db == nullptr) return ERROR_FILE_NOT_FOUND;
    TStatement query(db, "SELECT Type, Data FROM RegValue WHERE KeyId = ? AND Fold = ?");
    query.Bind(1, keyId);
    query.Bind(2, Fold(name));
    if (!Next(query)) return ERROR_FILE_NOT_FOUND;
    return CopyData(static_cast<DWORD>(query.Int(0)), query.Blob(1), type, data, dataSize);
  });
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                    DWORD dataSize) {
  std::string name = valueName == nullptr ? std::string() : std::string(valueName);
  if (name.size() > MaxValueNameLength) return ERROR_INVALID_PARAMETER;
  if (dataSize > MaxDataSize || (data == nullptr && dataSize != 0)) return ERROR_INVALID_PARAMETER;
  return OnKey(key, KEY_SET_VALUE, true, [&](sqlite3* db, sqlite3_int64 keyId) -> LONG {
    if (db == nullptr) return ERROR_ACCESS_DENIED;
    // An existing value is rewritten in place, keeping its row and so its place
    // in the enumeration; its name keeps the case it was created with.
    TStatement update(db, "UPDATE RegValue SET Type = ?, Data = ? WHERE KeyId = ? AND Fold = ?");
    update.Bind(1, static_cast<sqlite3_int64>(type));
    update.Bind(2, data, dataSize);
    update.Bind(3, keyId);
    update.Bind(4, Fold(name));
    Exec(update, true);
    if (sqlite3_changes(db) == 0) {
      TStatement insert(db, "INSERT INTO RegValue(KeyId, Name, Fold, Type, Data) VALUES(?, ?, ?, ?, ?)");
      insert.Bind(1, keyId);
      insert.Bind(2, name);
      insert.Bind(3, Fold(name));
      insert.Bind(4, static_cast<sqlite3_int64>(type));
      insert.Bind(5, data, dataSize);
      Exec(insert, true);
    }
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueA(HKEY key, const char* valueName) {
  std::string name = valueName == nullptr ? std::string() : std::string(valueName);
  if (name.size() > MaxValueNameLength) return ERROR_INVALID_PARAMETER;
  return OnKey(key, KEY_SET_VALUE, true, [&](sqlite3* db, sqlite3_int64 keyId) -> LONG {
    if (db == nullptr) return ERROR_FILE_NOT_FOUND;
    TStatement erase(db, "DELETE FROM RegValue WHERE KeyId = ? AND Fold = ?");
    erase.Bind(1, keyId);
    erase.Bind(2, Fold(name));
    Exec(erase, true);
    return sqlite3_changes(db) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
  });
}

LONG RegDeleteKeyA(HKEY key, const char* subKey) {
  auto parts = SplitPath(subKey);
  if (!parts) return ERROR_INVALID_PARAMETER;
  // Deleting the handle's own key needs DELETE on that handle; a named subkey
  // is opened for deletion internally, as Windows does, so the parent handle's
  // mask does not matter there.
  REGSAM needed = parts->empty() ? REG_DELETE : 0;
  return OnKey(key, needed, true, [&](sqlite3* db, sqlite3_int64 keyId) -> LONG {
    if (db == nullptr) return ERROR_FILE_NOT_FOUND;
    sqlite3_int64 id = keyId;
    for (const auto& part : *parts) {
      auto child = FindChild(db, id, part);
      if (!child) return ERROR_FILE_NOT_FOUND;
      id = *child;
    }
    if (id == RootKeyId) return ERROR_ACCESS_DENIED;
    TStatement children(db, "SELECT 1 FROM RegKey WHERE Parent = ? LIMIT 1");
    children.Bind(1, id);
    if (Next(children)) return ERROR_ACCESS_DENIED;
    TStatement values(db, "DELETE FROM RegValue WHERE KeyId = ?");
    values.Bind(1, id);
    Exec(values, true);
    TStatement erase(db, "DELETE FROM RegKey WHERE Id = ?");
    erase.Bind(1, id);
    Exec(erase, true);
    return ERROR_SUCCESS;
  });
}

namespace {

// Where the last value enumeration of this thread stopped.
struct TValueCursor {
  sqlite3* Db = nullptr;
  sqlite3_int64 KeyId = 0;
  DWORD Index = 0;
  sqlite3_int64 DataVersion = 0;   // changes when another connection commits
  sqlite3_int64 OwnChanges = 0;    // changes when this connection writes
  sqlite3_int64 ValueId = 0;

  bool Continues(const TValueCursor& now) const {
    return Db == now.Db && KeyId == now.KeyId && Index + 1 == now.Index && DataVersion == now.DataVersion &&
           OwnChanges == now.OwnChanges;
  }
};

sqlite3_int64 DataVersion(sqlite3* db) {
  TStatement query(db, "PRAGMA data_version");
  return Next(query) ? query.Int(0) : -1;
}

}  // namespace

LONG RegEnumValueA(HKEY key, DWORD index, char* valueName, DWORD* nameLength, DWORD* /*reserved*/, DWORD* type,
                   BYTE* data, DWORD* dataSize) {
  if (nameLength == nullptr) return ERROR_INVALID_PARAMETER;
  return OnKey(key, KEY_QUERY_VALUE, false, [&](sqlite3* db, sqlite3_int64 keyId) -> LONG {
    if (db == nullptr) return ERROR_NO_MORE_ITEMS;
    // Callers walk the indexes 0, 1, 2, ...: the value after the one handed
    // out last is found from its row directly instead of counting from the
    // first again, as long as nobody has changed the store in between.
    thread_local TValueCursor cursor;
    const TValueCursor now{db, keyId, index, DataVersion(db), sqlite3_total_changes64(db), 0};
    const bool next = index > 0 && cursor.Continues(now);
    TStatement query(db, next ? "SELECT Id, Name, Type, Data FROM RegValue WHERE KeyId = ? AND Id > ? ORDER BY Id LIMIT 1"
                              : "SELECT Id, Name, Type, Data FROM RegValue WHERE KeyId = ? ORDER BY Id LIMIT 1 OFFSET ?");
    query.Bind(1, keyId);
    query.Bind(2, next ? cursor.ValueId : static_cast<sqlite3_int64>(index));
    if (!Next(query)) return ERROR_NO_MORE_ITEMS;
    cursor = now;
    cursor.ValueId = query.Int(0);
    LONG code = CopyName(query.Blob(1), valueName, nameLength);
    if (code != ERROR_SUCCESS) return code;
    return CopyData(static_cast<DWORD>(query.Int(2)), query.Blob(3), type, data, dataSize);
  });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* /*reserved*/, char* keyClass,
                   DWORD* classLength, void* /*lastWriteTime*/) {
  if (nameLength == nullptr) return ERROR_INVALID_PARAMETER;
  return OnKey(key, KEY_ENUMERATE_SUB_KEYS, false, [&](sqlite3* db, sqlite3_int64 keyId) -> LONG {
    if (db == nullptr) return ERROR_NO_MORE_ITEMS;
    // Subkeys come in the order of their folded names, as Windows lists them.
    TStatement query(db, "SELECT Name FROM RegKey WHERE Parent = ? ORDER BY Fold LIMIT 1 OFFSET ?");
    query.Bind(1, keyId);
    query.Bind(2, static_cast<sqlite3_int64>(index));
    if (!Next(query)) return ERROR_NO_MORE_ITEMS;
    LONG code = CopyName(query.Blob(0), name, nameLength);
    if (code != ERROR_SUCCESS) return code;
    if (keyClass != nullptr && classLength != nullptr && *classLength > 0) keyClass[0] = '\0';
    if (classLength != nullptr) *classLength = 0;
    return ERROR_SUCCESS;
  });
}

LONG RegQueryInfoKeyA(HKEY key, char* keyClass, DWORD* classLength, DWORD* /*reserved*/, DWORD* subKeys,
                      DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                      DWORD* maxValueLength, DWORD* securityDescriptor, void* /*lastWriteTime*/) {
  return OnKey(key, KEY_QUERY_VALUE, false, [&](sqlite3* db, sqlite3_int64 keyId) -> LONG {
    sqlite3_int64 keyCount = 0, keyMax = 0, valueCount = 0, valueNameMax = 0, valueMax = 0;
    if (db != nullptr) {
      TStatement keysInfo(db, "SELECT count(*), coalesce(max(length(Name)), 0) FROM RegKey WHERE Parent = ?");
      keysInfo.Bind(1, keyId);
      if (Next(keysInfo)) {
        keyCount = keysInfo.Int(0);
        keyMax = keysInfo.Int(1);
      }
      TStatement valuesInfo(db,
                            "SELECT count(*), coalesce(max(length(Name)), 0), coalesce(max(length(Data)), 0) "
                            "FROM RegValue WHERE KeyId = ?");
      valuesInfo.Bind(1, keyId);
      if (Next(valuesInfo)) {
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
