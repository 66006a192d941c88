#pragma once
// One connection to an SQLite file of the platform root, for the Linux
// registry and event log (on Windows both are the system's own).
//
// Opening checks the root, the file and its companions first
// (Platform::TRootFolder) and never follows a symlink; SQLite then opens the
// store and its companions through the checked folder's descriptor, which
// the connection holds for its life. Statements are
// prepared once and kept for the connection's life, keyed by the address of
// their SQL text (a string literal, TSqlText), BEGIN and COMMIT included. Every lock
// wait happens in the one busy handler SQLite calls, bounded by the busy
// bound: a store that others keep locked costs a bounded wait, then the call
// fails. No call is retried by us. Failures throw
// ESqliteError naming the store and its file, with the store's Windows codes
// (ESqliteError::WindowsCode). Journal and sync settings are the store's own.
//
// For one user at a time, on any thread: the owner serialises its use
// (checked in debug builds).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/runtime/PlatformRoot.h"
#include "platform/runtime/UseChecker.h"
#include "platform/runtime/WinTypes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace Sqlite {

// The SQL of a kept statement: a string literal, whose address keys the
// statement for the connection's life. The constructor is consteval, so that
// text made at run time (which could be freed, or be other text at the same
// address later) does not compile.
class TSqlText {
public:
  consteval TSqlText(const char* text) : FText(text) {}  // converts from a literal, on purpose implicit
  const char* Get() const { return FText; }

private:
  const char* FText;
};

class TSqliteConnection {
public:
  enum class TAccess {
    ReadOnly,
    ReadWrite,
    ReadWriteCreate,  // creates the file when it is missing
    // Reads the file alone, as a file nobody changes: no lock, no WAL and no
    // WAL index, so nothing is created beside it (for a full disk).
    ReadOnlyImmutable,
  };

  // How the store names itself in messages ("the registry") and its codes
  // for a failed read and a failed write.
  struct TStoreNames {
    std::string Label;
    DWORD ReadFault = ERROR_READ_FAULT;
    DWORD WriteFault = ERROR_WRITE_FAULT;
  };

  // Opens `file` (a file of the platform root). Throws EOSError when the
  // root or the file is refused, ESqliteError when SQLite cannot open it.
  TSqliteConnection(const std::filesystem::path& file, TAccess access, TStoreNames names,
                    std::chrono::milliseconds busyBound);
  ~TSqliteConnection();
  TSqliteConnection(const TSqliteConnection&) = delete;
  TSqliteConnection& operator=(const TSqliteConnection&) = delete;

  sqlite3* Handle() const { return FDb; }
  const std::filesystem::path& File() const { return FFile; }

  // The longest any one lock wait may take from now on (0: none).
  void SetBusyBound(std::chrono::milliseconds bound);
  std::chrono::milliseconds BusyBound() const { return FBusyBound; }

  // True while a TSqliteTransaction is open on this connection.
  bool InTransaction() const { return FTransactionDepth > 0; }

  // Runs `sql` (one or more statements, not kept): for the schema and pragmas.
  void Execute(const char* sql);

  // Keeps `bytes` of disk set aside beside the store (its name with
  // "-reserve"), made when the disk has room (best effort: without room, or
  // without fallocate, there is none), so that a transaction that frees room
  // can still find room for its journal on a full disk.
  void SetAsideRoom(std::int64_t bytes);
  // Gives up the room set aside beside `store`; false when there was none.
  static bool GiveUpRoom(const std::filesystem::path& store);

  // Changes whenever another connection has committed to the store.
  std::int64_t DataVersion();

  // The kept statement of `sql`, prepared at its first use.
  sqlite3_stmt* Prepared(TSqlText sql);

  // Throws the ESqliteError for the SQLite result `rc` of a read or a write.
  enum class TOperation { Read, Write };
  [[noreturn]] void Fail(int rc, TOperation operation) const;

private:
  friend class TSqliteTransaction;

  void Close() noexcept;
  static int BusyHandler(void* self, int attempt);

  std::filesystem::path FFile;
  std::optional<Platform::TRootFolder> FFolder;  // the store's folder, as checked
  TStoreNames FNames;
  sqlite3* FDb = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> FStatements;
  int FTransactionDepth = 0;  // kept by TSqliteTransaction
  std::chrono::milliseconds FBusyBound{0};
  std::chrono::steady_clock::time_point FBusySince;
  Platform::TUseChecker FUse;
};

}  // namespace Sqlite
