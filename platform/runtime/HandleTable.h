#pragma once
// THandleTable: the open handles of one kind of Windows-style object (registry
// keys, service handles, event sources) and what each stands for. A handle is
// a number from a counter, never an address and never handed out twice in a
// process's life, so a closed, forged or stale handle finds nothing, instead
// of whatever was opened after it; its callers answer ERROR_INVALID_HANDLE.
//
// The numbers start at 0x10000 and go up in fours, as Windows' own handles
// do, and skip the block from 0x80000000 where the predefined handles
// (HKEY_LOCAL_MACHINE) live, so that no handle of the table is ever taken for
// one of those. Safe from any thread: every call takes the table's mutex for
// its own length only, and Find hands out a copy, so an entry closed by one
// thread while another uses its copy harms neither.
//
//   static Platform::THandleTable<HKEY, TOpenKey> keys;
//   HKEY key = keys.Add({store, id, access});
//   if (auto open = keys.Find(key)) ...; else return ERROR_INVALID_HANDLE;

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/runtime/Mutex.h"

namespace Platform {

template <typename THandle, typename TEntry>
class THandleTable {
public:
  THandleTable() = default;
  THandleTable(const THandleTable&) = delete;
  THandleTable& operator=(const THandleTable&) = delete;

  // A new handle for `entry`.
  THandle Add(TEntry entry) EXCLUDES(FMutex) {
    TMutexLock lock(FMutex);
    const std::uintptr_t id = FNext;
    FNext += Step;
    if (FNext >= ReservedFirst && FNext <= ReservedLast) FNext = ReservedLast + 1;
    FEntries.emplace(id, std::move(entry));
    return reinterpret_cast<THandle>(id);
  }

  // A copy of what an open handle stands for; none for a closed or unknown one.
  std::optional<TEntry> Find(THandle handle) EXCLUDES(FMutex) {
    TMutexLock lock(FMutex);
    auto found = FEntries.find(Id(handle));
    if (found == FEntries.end()) return std::nullopt;
    return found->second;
  }

  // Closes the handle and gives back what it stood for; none when it was not open.
  std::optional<TEntry> Remove(THandle handle) EXCLUDES(FMutex) {
    TMutexLock lock(FMutex);
    auto found = FEntries.find(Id(handle));
    if (found == FEntries.end()) return std::nullopt;
    std::optional<TEntry> entry(std::move(found->second));
    FEntries.erase(found);
    return entry;
  }

private:
  static constexpr std::uintptr_t First = 0x10000;
  static constexpr std::uintptr_t Step = 4;
  static constexpr std::uintptr_t ReservedFirst = 0x80000000u;
  static constexpr std::uintptr_t ReservedLast = 0x800000FFu;

  static std::uintptr_t Id(THandle handle) { return reinterpret_cast<std::uintptr_t>(handle); }

  TMutex FMutex;
  std::unordered_map<std::uintptr_t, TEntry> FEntries GUARDED_BY(FMutex);
  std::uintptr_t FNext GUARDED_BY(FMutex) = First;
};

}  // namespace Platform
