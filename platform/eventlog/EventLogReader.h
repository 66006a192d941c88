#pragma once
// Reading and clearing the Application log, for the tools and the tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/WinTypes.h"

namespace EventLog {

struct TEventRecord {
  std::uint64_t Record = 0;      // unique, increasing
  std::string TimeWritten;       // UTC, "2026-12-18T08:00:00.123Z"
  std::string Computer;
  std::string Source;
  WORD EventType = 0;
  WORD Category = 0;
  DWORD EventId = 0;
  std::vector<std::string> Strings;  // exact bytes
  DWORD DataSize = 0;
};

struct TQuery {
  std::optional<std::string> Source;  // exact source name
  std::uint64_t After = 0;            // only records numbered above this
};

// The matching entries, oldest first. Throws EOSError when the store exists
// but cannot be read; an absent store reads as empty.
std::vector<TEventRecord> Query(const TQuery& query = {});

// Removes every entry.
void Clear();

}  // namespace EventLog
