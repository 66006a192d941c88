#include "platform/sqlite/SqliteError.h"

#include <sqlite3.h>

DWORD ESqliteError::WindowsCode(int sqliteResult, DWORD otherwise) {
  switch (sqliteResult & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_TOOBIG:
      return ERROR_INVALID_PARAMETER;
    default:
      return otherwise;
  }
}
