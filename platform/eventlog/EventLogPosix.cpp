// The writing calls over eventlog.db. A source handle is a number standing
// for a registered source name; the process keeps one connection to the store
// behind a mutex, so an entry costs one transaction. Every wait of a writer,
// for the mutex and for the store's lock, ends at one deadline per entry.

#include "platform/eventlog/EventLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/eventlog/EventStore.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/PlatformRoot.h"

namespace {

using EventLog::TEventStore;

// How long one entry may wait for a store that others keep busy before it is
// given up as lost.
constexpr auto WriteBound = std::chrono::milliseconds(500);

constexpr BOOL Succeeded = 1;
constexpr BOOL Failed = 0;

// The registered sources. Handles are never reused, so a closed or forged
// handle finds nothing instead of another source's name.
class TSourceTable {
public:
  HANDLE Register(std::string source) {
    std::lock_guard lock(FLock);
    std::uintptr_t id = FNext++;
    FSources.emplace(id, std::move(source));
    return reinterpret_cast<HANDLE>(id);
  }
  bool Lookup(HANDLE handle, std::string& source) {
    std::lock_guard lock(FLock);
    auto found = FSources.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == FSources.end()) return false;
    source = found->second;
    return true;
  }
  bool Deregister(HANDLE handle) {
    std::lock_guard lock(FLock);
    return FSources.erase(reinterpret_cast<std::uintptr_t>(handle)) > 0;
  }

private:
  std::mutex FLock;
  std::unordered_map<std::uintptr_t, std::string> FSources;
  std::uintptr_t FNext = 0x10000;
};

// The process's connection to the store. It is reopened when the platform
// root changes, when the file was replaced or removed behind it, after a
// failed write, and in a forked child (which must not use its parent's
// connection and leaves it alone).
class TProcessStore {
public:
  // Appends the entry; false when it is lost.
  bool Append(const EventLog::TNewEntry& entry, TEventStore::TClock::time_point deadline) {
    std::unique_lock lock(FLock, deadline);
    if (!lock.owns_lock()) return false;
    try {
      auto file = Platform::RootPath() / "eventlog.db";
      if (!StillValid(file)) Open(file, deadline);
      FStore->SetDeadline(deadline);
      return FStore->Append(entry);
    } catch (...) {
      FStore.reset();
      return false;
    }
  }

private:
  bool StillValid(const std::filesystem::path& file) {
    if (FStore == nullptr) return false;
    if (FPid != ::getpid()) {
      (void)FStore.release();  // the parent's; closing it here would disturb the parent
      return false;
    }
    struct stat now {};
    if (file != FFile || ::stat(file.c_str(), &now) != 0 || now.st_dev != FDevice || now.st_ino != FInode) {
      FStore.reset();
      return false;
    }
    return true;
  }

  void Open(const std::filesystem::path& file, TEventStore::TClock::time_point deadline) {
    Platform::EnsureRoot();
    struct stat found {};
    // Only a regular file is opened: a FIFO or device there could block us.
    if (::stat(file.c_str(), &found) == 0) {
      if (!S_ISREG(found.st_mode)) throw EOSError("The event log is not a file", ERROR_WRITE_FAULT);
    } else {
      Platform::EnsurePrivateFile(file);
    }
    auto store = std::make_unique<TEventStore>(file, TEventStore::TOpenMode::CreateIfMissing, deadline);
    if (::stat(file.c_str(), &found) != 0) throw EOSError("The event log vanished", ERROR_WRITE_FAULT);
    FStore = std::move(store);
    FFile = file;
    FDevice = found.st_dev;
    FInode = found.st_ino;
    FPid = ::getpid();
  }

  std::timed_mutex FLock;
  std::unique_ptr<TEventStore> FStore;
  std::filesystem::path FFile;
  dev_t FDevice = 0;
  ino_t FInode = 0;
  pid_t FPid = 0;
};

// Both live until the process ends (never destroyed), so that loggers
// destroyed late in the program's exit can still close their handles.
TSourceTable& Sources() {
  static auto* table = new TSourceTable;
  return *table;
}

TProcessStore& Store() {
  static auto* store = new TProcessStore;
  return *store;
}

const std::string& ComputerName() {
  static const std::string name = [] {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::string("localhost");
    return std::string(buffer);
  }();
  return name;
}

}  // namespace

HANDLE RegisterEventSourceA(const char* server, const char* sourceName) {
  if (server != nullptr || sourceName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    return Sources().Register(sourceName);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, void* /*userSid*/,
                  WORD numStrings, DWORD dataSize, const char** strings, void* rawData) {
  auto deadline = TEventStore::TClock::now() + WriteBound;
  try {
    std::string source;
    if (eventLog == nullptr || !Sources().Lookup(eventLog, source)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return Failed;
    }
    if ((numStrings > 0 && strings == nullptr) || (dataSize > 0 && rawData == nullptr)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return Failed;
    }
    EventLog::TNewEntry entry;
    entry.Computer = ComputerName();
    entry.Source = source;
    entry.EventType = type;
    entry.Category = category;
    entry.EventId = eventId;
    entry.DataSize = dataSize;
    entry.Strings.reserve(numStrings);
    for (WORD i = 0; i < numStrings; ++i) {
      if (strings[i] == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return Failed;
      }
      entry.Strings.emplace_back(strings[i], std::strlen(strings[i]));
    }
    if (!Store().Append(entry, deadline)) {
      SetLastError(ERROR_WRITE_FAULT);
      return Failed;
    }
    return Succeeded;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return Failed;
  }
}

BOOL DeregisterEventSource(HANDLE eventLog) {
  if (eventLog == nullptr || !Sources().Deregister(eventLog)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return Failed;
  }
  return Succeeded;
}
