/*
 * Runs a prepared statement borrowed from its connection: parameters are bound, Step moves from
 * row to row, and the column getters read the current row. A result that is no success goes to the
 * connection's Fail, which throws. The destructor resets the statement for its next use.
 */
#include "platform/sqlite/SqliteStatement.h"

#include <sqlite3.h>

namespace Sqlite {

namespace {

constexpr char NoBytes = 0;  // an empty range needs a pointer, or SQLite stores NULL

}  // namespace

TSqliteStatement::TSqliteStatement(TSqliteConnection& connection, TSqlText sql)
    : FConnection(connection), FStatement(connection.Prepared(sql)) {}

TSqliteStatement::~TSqliteStatement() { Reset(); }

void TSqliteStatement::Reset() {
  // The result is ignored because it repeats the failure of the last step. Bindings survive a
  // reset, so they are cleared separately.
  sqlite3_reset(FStatement);
  sqlite3_clear_bindings(FStatement);
}

void TSqliteStatement::Check(int rc) {
  if (rc != SQLITE_OK) FConnection.Fail(rc, TSqliteConnection::TOperation::Write);
}

void TSqliteStatement::Bind(int index, std::int64_t value) { Check(sqlite3_bind_int64(FStatement, index, value)); }

void TSqliteStatement::BindText(int index, std::string_view text) {
  Check(sqlite3_bind_text64(FStatement, index, text.empty() ? &NoBytes : text.data(), text.size(), SQLITE_STATIC,
                            SQLITE_UTF8));
}

void TSqliteStatement::BindBytes(int index, std::string_view bytes) {
  Check(sqlite3_bind_blob64(FStatement, index, bytes.empty() ? &NoBytes : bytes.data(), bytes.size(), SQLITE_STATIC));
}

bool TSqliteStatement::Step() {
  int rc = sqlite3_step(FStatement);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Fail does not return; the kind of statement decides whether a failed read or write is
  // reported.
  FConnection.Fail(rc, sqlite3_stmt_readonly(FStatement) ? TSqliteConnection::TOperation::Read
                                                         : TSqliteConnection::TOperation::Write);
}

void TSqliteStatement::Run() {
  while (Step()) {}
}

std::int64_t TSqliteStatement::Int(int column) const { return sqlite3_column_int64(FStatement, column); }

bool TSqliteStatement::IsNull(int column) const { return sqlite3_column_type(FStatement, column) == SQLITE_NULL; }

std::string_view TSqliteStatement::View(int column) const {
  // The pointer is fetched first, since that may convert the value and change its size.
  const void* data = sqlite3_column_blob(FStatement, column);
  int size = sqlite3_column_bytes(FStatement, column);
  if (data == nullptr || size <= 0) return {};
  return std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace Sqlite
