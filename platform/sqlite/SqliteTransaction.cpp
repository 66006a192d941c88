#include "platform/sqlite/SqliteTransaction.h"

#include <sqlite3.h>

namespace Sqlite {

TSqliteTransaction::TSqliteTransaction(TSqliteConnection& connection, TMode mode)
    : FConnection(connection), FNested(connection.FTransactionDepth > 0), FWriting(mode == TMode::Write) {
  auto operation = FWriting ? TSqliteConnection::TOperation::Write : TSqliteConnection::TOperation::Read;
  Run(FNested ? TSqlText("SAVEPOINT inner") : FWriting ? TSqlText("BEGIN IMMEDIATE") : TSqlText("BEGIN"), operation);
  FOpen = true;
  ++FConnection.FTransactionDepth;
}

TSqliteTransaction::~TSqliteTransaction() {
  if (!FOpen) return;
  --FConnection.FTransactionDepth;
  // A failed statement may have ended the whole transaction already; what is
  // left is ended here, and a rollback that finds nothing to undo is no fault.
  sqlite3* db = FConnection.Handle();
  if (sqlite3_get_autocommit(db) != 0) return;
  auto step = [this](TSqlText sql) {
    try {
      sqlite3_stmt* statement = FConnection.Prepared(sql);
      sqlite3_step(statement);
      sqlite3_reset(statement);
    } catch (...) {
      // Nothing more can be done for the store here; the caller is already failing.
    }
  };
  if (FNested) {
    step("ROLLBACK TO inner");
    step("RELEASE inner");
  } else {
    step("ROLLBACK");
  }
}

void TSqliteTransaction::Commit() {
  auto operation = FWriting ? TSqliteConnection::TOperation::Write : TSqliteConnection::TOperation::Read;
  Run(FNested ? TSqlText("RELEASE inner") : TSqlText("COMMIT"), operation);
  FOpen = false;
  --FConnection.FTransactionDepth;
}

void TSqliteTransaction::Run(TSqlText sql, TSqliteConnection::TOperation operation) {
  sqlite3_stmt* statement = FConnection.Prepared(sql);
  int rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  if (rc != SQLITE_DONE) FConnection.Fail(rc, operation);
}

}  // namespace Sqlite
