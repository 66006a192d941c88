/*
 * Turns a SQLite result, with the system's error number beside it, into the Windows code that an
 * ESqliteError carries.
 */
#include "platform/sqlite/SqliteError.h"

#include <sqlite3.h>

#include <cerrno>

namespace Sqlite {

DWORD ESqliteError::WindowsCode(int sqliteResult, int systemError, DWORD otherwise) {
  // The low byte is the primary code, so extended results share its case: 778 & 0xFF is 10,
  // SQLITE_IOERR.
  switch (sqliteResult & 0xFF) {
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_IOERR: return systemError == ENOSPC || systemError == EDQUOT ? ERROR_DISK_FULL : otherwise;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return ERROR_FILE_CORRUPT;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_TOOBIG: return ERROR_INVALID_PARAMETER;
    default: return otherwise;
  }
}

}  // namespace Sqlite
