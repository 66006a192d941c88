#pragma once
// SQL run on a store file with SQLite alone, not through the platform's
// stores: what another program, an older version or a damaged disk could do
// to the file. A failing statement fails the test, naming SQLite's message.

#include <sqlite3.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace TestSupport {

inline void RunSql(const std::filesystem::path& store, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

}  // namespace TestSupport
