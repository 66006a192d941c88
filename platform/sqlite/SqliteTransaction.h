#pragma once
// A transaction on one connection, rolled back unless committed.
//
// The outermost one is BEGIN (Read) or BEGIN IMMEDIATE (Write: the write lock
// is taken up front, waiting through the busy handler, so a transaction never
// fails half-way for want of it). One opened while another is open on the
// same connection is a savepoint inside it: its commit keeps its changes for
// the outer transaction to commit or roll back, its rollback undoes only its
// own. Transactions end in the reverse order of their opening.

#include "platform/sqlite/SqliteConnection.h"

namespace Sqlite {

class TSqliteTransaction {
public:
  enum class TMode { Read, Write };

  TSqliteTransaction(TSqliteConnection& connection, TMode mode);
  ~TSqliteTransaction();
  TSqliteTransaction(const TSqliteTransaction&) = delete;
  TSqliteTransaction& operator=(const TSqliteTransaction&) = delete;

  // Throws ESqliteError when the commit fails; the transaction is then
  // rolled back when the scope ends.
  void Commit();

private:
  void Run(TSqlText sql, TSqliteConnection::TOperation operation);

  TSqliteConnection& FConnection;
  bool FNested;
  bool FWriting;
  bool FOpen = false;
};

}  // namespace Sqlite
