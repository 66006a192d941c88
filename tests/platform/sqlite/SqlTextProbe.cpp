// Compiled, never run: a kept statement takes its SQL from a string literal,
// whose address keys it for the connection's life. As it is this compiles;
// with VEXNOR_PROBE_RUNTIME_SQL defined, SQL made at run time is passed and
// the compile must fail.
#include "platform/sqlite/SqliteStatement.h"

#include <string>

void ProbeSqlText(Sqlite::TSqliteConnection& db, const std::string& text, bool either) {
  Sqlite::TSqliteStatement literal(db, "SELECT 1");
  Sqlite::TSqliteStatement chosen(db, either ? Sqlite::TSqlText("SELECT 1") : Sqlite::TSqlText("SELECT 2"));
#ifdef VEXNOR_PROBE_RUNTIME_SQL
  Sqlite::TSqliteStatement made(db, text.c_str());
#endif
  (void)text;
}
