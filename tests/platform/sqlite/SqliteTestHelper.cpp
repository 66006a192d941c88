// The other process of the SQLite layer's tests.
//
//   sqlite_test_helper lock <store>    prints "locked" when another process
//                                      holds the store's write lock, else "free"
//   sqlite_test_helper rows <store> <table>
//                                      prints the table's row count
//   sqlite_test_helper swap <folder> <other folder>
//                                      exchanges the two folders (renameat2,
//                                      RENAME_EXCHANGE) in a loop until its
//                                      standard input ends, then prints
//                                      "swaps N", N the exchanges made
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

int Lock(const char* file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  std::printf("%s\n", rc == SQLITE_BUSY ? "locked" : rc == SQLITE_OK ? "free" : sqlite3_errmsg(db));
  sqlite3_close(db);
  return 0;
}

int Rows(const char* file, const std::string& table) {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, ("SELECT count(*) FROM \"" + table + "\"").c_str(), -1, &statement, nullptr) !=
          SQLITE_OK ||
      sqlite3_step(statement) != SQLITE_ROW) {
    std::printf("%s\n", sqlite3_errmsg(db));
    return 1;
  }
  std::printf("%lld\n", sqlite3_column_int64(statement, 0));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return 0;
}

int Swap(const char* folder, const char* other) {
  long swaps = 0;
  std::printf("swapping\n");
  std::fflush(stdout);
  for (long round = 0;; ++round) {
    if (::renameat2(AT_FDCWD, folder, AT_FDCWD, other, RENAME_EXCHANGE) == 0) ++swaps;
    if (round % 64 != 0) continue;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, 0) != 0) break;  // the input ended: the test is done
  }
  std::printf("swaps %ld\n", swaps);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "lock" && argc == 3) return Lock(argv[2]);
  if (command == "rows" && argc == 4) return Rows(argv[2], argv[3]);
  if (command == "swap" && argc == 4) return Swap(argv[2], argv[3]);
  std::fprintf(stderr, "usage: sqlite_test_helper lock <store> | rows <store> <table> | swap <folder> <other>\n");
  return 2;
}
