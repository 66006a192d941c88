#pragma once
// A failed SQLite call on a store of the platform root: EOSError carrying the
// Windows code the failure stands for, and SQLite's own (extended) code.

#include <string>

#include "platform/runtime/Exception.h"

namespace Sqlite {

class ESqliteError : public EOSError {
public:
  ESqliteError(std::string message, DWORD errorCode, int sqliteCode)
      : EOSError(std::move(message), errorCode), SqliteCode(sqliteCode) {}

  // The one place where SQLite's results become Windows codes: no rights or a
  // read-only store is ERROR_ACCESS_DENIED, no memory ERROR_NOT_ENOUGH_MEMORY,
  // a value too large ERROR_INVALID_PARAMETER, a full disk ERROR_DISK_FULL
  // (also where SQLite reports it as an I/O error with ENOSPC or EDQUOT, as
  // under the WAL index), a file that is no database ERROR_FILE_CORRUPT;
  // anything else is the store's own code for a failed read or write
  // (`otherwise`).
  static DWORD WindowsCode(int sqliteResult, int systemError, DWORD otherwise);

  int SqliteCode;
};

}  // namespace Sqlite
