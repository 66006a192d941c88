#pragma once
// One use of a connection's kept statement: bound, stepped, then reset and
// unbound when the scope ends, so that it never keeps a read open or points
// at bytes the caller has freed.
//
// The binding rule: numbers as integers, names and texts as TEXT, raw bytes
// as BLOB (an empty range a zero-length BLOB, never NULL). Bound bytes are
// not copied: they must stay alive until the scope ends or Reset is called.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sqlite/SqliteConnection.h"

namespace Sqlite {

class TSqliteStatement {
public:
  // `sql` is a string literal: its address keys the kept statement.
  TSqliteStatement(TSqliteConnection& connection, TSqlText sql);
  ~TSqliteStatement();
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;

  void Bind(int index, std::int64_t value);
  void BindText(int index, std::string_view text);
  void BindBytes(int index, std::string_view bytes);

  // True for a row, false at the end; throws ESqliteError on failure.
  bool Step();
  // Steps to the end, for statements that return no rows.
  void Run();
  // Makes the statement ready to be bound and run again.
  void Reset();

  std::int64_t Int(int column) const;
  bool IsNull(int column) const;
  // A column's bytes, valid until the next Step or Reset.
  std::string_view View(int column) const;
  std::string Bytes(int column) const { return std::string(View(column)); }

private:
  void Check(int rc);

  TSqliteConnection& FConnection;
  sqlite3_stmt* FStatement;
};

}  // namespace Sqlite
