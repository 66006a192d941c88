#include "platform/sqlite/SqliteConnection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "platform/runtime/Exception.h"
#include "platform/runtime/PlatformRoot.h"
#include "platform/runtime/UniqueFd.h"
#include "platform/sqlite/SqliteError.h"

namespace Sqlite {

namespace {

int OpenFlags(TSqliteConnection::TAccess access) {
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  switch (access) {
    case TSqliteConnection::TAccess::ReadOnly: return flags | SQLITE_OPEN_READONLY;
    case TSqliteConnection::TAccess::ReadWrite: return flags | SQLITE_OPEN_READWRITE;
    case TSqliteConnection::TAccess::ReadWriteCreate: return flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    case TSqliteConnection::TAccess::ReadOnlyImmutable: return flags | SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  }
  return flags | SQLITE_OPEN_READONLY;
}

// The name SQLite is given: the path, or for an immutable read a URI whose
// path has every byte but the plainest escaped, so that no '?', '#' or '%'
// in the name can add a parameter.
std::string OpenName(const std::filesystem::path& file, TSqliteConnection::TAccess access) {
  if (access != TSqliteConnection::TAccess::ReadOnlyImmutable) return file.string();
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : file.string()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain || c == '/' || c == '.' || c == '-' || c == '_') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(Hex[c >> 4]);
      uri.push_back(Hex[c & 0xF]);
    }
  }
  return uri + "?immutable=1";
}

// Once per process, before SQLite starts: no page cache gets memory for
// pages it has not used yet. By default each connection sets aside room for
// 20 pages at its first read and writes into every slot of it (80 KiB of
// the registry's 4 KiB pages), which a process that reads a few pages and
// then waits keeps for nothing. Pages are allocated one at a time instead.
// Should SQLite be started already (a test that used it directly), this
// changes nothing and the defaults stay.
//
// Then the one way stores are opened: SQLite's own file layer, except that a
// store's name is taken as it is given. The name is one that resolves
// through the descriptor of the checked root (/proc/self/fd/N/registry.db);
// SQLite would otherwise resolve that link into the root's path and open the
// path again, which may by then name another folder. Its -journal, -wal and
// -shm files get their names from the store's, so they land beside it too.
constexpr const char* HeldFolderVfs = "vexnor-held-folder";

int NameAsGiven(sqlite3_vfs*, const char* name, int size, char* out) {
  std::size_t length = std::strlen(name);
  if (size <= 0 || length >= static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, name, length + 1);
  return SQLITE_OK;
}

void ConfigureOnce() {
  static const bool configured = [] {
    bool cache = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK;
    static sqlite3_vfs heldFolder = *sqlite3_vfs_find(nullptr);
    heldFolder.zName = HeldFolderVfs;
    heldFolder.xFullPathname = NameAsGiven;
    return sqlite3_vfs_register(&heldFolder, 0) == SQLITE_OK && cache;
  }();
  (void)configured;
}

}  // namespace

TSqliteConnection::TSqliteConnection(const std::filesystem::path& file, TAccess access, TStoreNames names,
                                     std::chrono::milliseconds busyBound)
    : FFile(file), FNames(std::move(names)) {
  // The store and the files SQLite keeps beside it pass the checks of the
  // root's files before SQLite opens any of them, and SQLite opens them
  // through the folder that was checked, held for the connection's life.
  FFolder = Platform::TRootFolder::Open(file.parent_path(), Platform::TRootUse::MayCreate);
  FFolder->CheckStore(file.filename());
  ConfigureOnce();
  int rc = sqlite3_open_v2(OpenName(FFolder->EntryName(file.filename()), access).c_str(), &FDb, OpenFlags(access),
                           HeldFolderVfs);
  if (rc != SQLITE_OK) {
    int error = FDb != nullptr ? sqlite3_system_errno(FDb) : 0;
    std::string message = "Cannot open " + FNames.Label + " '" + FFile.string() +
                          "': " + (FDb != nullptr ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc));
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

namespace {

std::filesystem::path RoomBeside(const std::filesystem::path& store) { return store.string() + "-reserve"; }

}  // namespace

void TSqliteConnection::SetAsideRoom(std::int64_t bytes) {
  // Reached through the folder the connection holds, as the store is.
  const std::string room = RoomBeside(FFile.filename()).string();
  struct stat found {};
  if (::fstatat(FFolder->Fd(), room.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && found.st_size >= bytes) return;
  try {
    Platform::TUniqueFd fd = FFolder->OpenFile(room, O_RDWR | O_CREAT);
    if (::fallocate(fd.Get(), 0, 0, bytes) != 0) ::unlinkat(FFolder->Fd(), room.c_str(), 0);
  } catch (const EOSError&) {
    // Refused (not a file of ours) or not made: there is no room set aside.
  }
}

bool TSqliteConnection::GiveUpRoom(const std::filesystem::path& store) {
  return ::unlink(RoomBeside(store).c_str()) == 0;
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

sqlite3_stmt* TSqliteConnection::Prepared(TSqlText sql) {
  CHECK_SINGLE_USE(FUse);
  auto found = FStatements.find(sql.Get());
  if (found != FStatements.end()) return found->second;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v3(FDb, sql.Get(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (rc != SQLITE_OK) Fail(rc, TOperation::Read);
  FStatements.emplace(sql.Get(), statement);
  return statement;
}

void TSqliteConnection::Fail(int rc, TOperation operation) const {
  bool reading = operation == TOperation::Read;
  DWORD code = ESqliteError::WindowsCode(rc, sqlite3_system_errno(FDb), reading ? FNames.ReadFault : FNames.WriteFault);
  // A full disk says so, whatever SQLite called it.
  std::string reason = code == ERROR_DISK_FULL ? "The disk is full" : sqlite3_errmsg(FDb);
  std::string message = std::string(reading ? "Cannot read " : "Cannot write to ") + FNames.Label + " '" +
                        FFile.string() + "': " + reason;
  throw ESqliteError(message, code, rc);
}

}  // namespace Sqlite
