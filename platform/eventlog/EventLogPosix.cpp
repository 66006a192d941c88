// The writing calls over eventlog.db. A source handle is a number standing
// for a registered source name; the process keeps its connections to the
// store open, so an entry costs one transaction. Every wait of a writer for
// the store's lock ends at one deadline per entry.

#include "platform/eventlog/EventLog.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/eventlog/EventStore.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/PlatformRoot.h"

namespace {

using EventLog::TEventStore;

// How long one entry may wait for a store that others keep busy before it is
// given up as lost.
constexpr auto WriteBound = std::chrono::milliseconds(1500);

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

// The process's connections to the store: a small pool, so that threads
// writing at once do not queue behind each other (nor behind one that is
// checkpointing the WAL) but only, briefly, on the store's own write lock. A
// connection is taken for one entry and given back after it. One is dropped
// when the platform root changed, when its file was replaced or removed
// behind it, after a failed write, and in a forked child (which must not use
// its parent's connection and leaves it alone).
class TConnectionPool {
public:
  // Appends the entry; false when it is lost.
  bool Append(const EventLog::TNewEntry& entry, TEventStore::TClock::time_point deadline) {
    std::unique_ptr<TConnection> connection;
    try {
      auto file = Platform::RootPath() / "eventlog.db";
      for (connection = Take(); connection != nullptr; connection = Take()) {
        if (connection->Pid != ::getpid()) {
          (void)connection.release();  // the parent's; closing it here would disturb the parent
          continue;
        }
        if (connection->Store->IsAt(file)) break;
        connection.reset();
      }
      if (connection == nullptr) connection = Open(file, deadline);
      connection->Store->SetDeadline(deadline);
      bool stored = connection->Store->Append(entry);
      Give(std::move(connection));
      return stored;
    } catch (...) {
      return false;  // a connection that failed is closed, not given back
    }
  }

private:
  struct TConnection {
    std::unique_ptr<TEventStore> Store;
    pid_t Pid = 0;
  };

  // More idle connections than this are closed: more threads than that
  // rarely write at the same moment.
  static constexpr std::size_t MaximumIdle = 8;

  std::unique_ptr<TConnection> Take() {
    std::lock_guard lock(FLock);
    if (FIdle.empty()) return nullptr;
    auto connection = std::move(FIdle.back());
    FIdle.pop_back();
    return connection;
  }

  void Give(std::unique_ptr<TConnection> connection) {
    {
      std::lock_guard lock(FLock);
      if (FIdle.size() < MaximumIdle) {
        FIdle.push_back(std::move(connection));
        return;
      }
    }
    connection.reset();  // closed outside the lock
  }

  static std::unique_ptr<TConnection> Open(const std::filesystem::path& file,
                                           TEventStore::TClock::time_point deadline) {
    Platform::EnsureRoot();
    // Only a regular file of ours is opened: a FIFO or device there could block us.
    if (!Platform::CheckRootFile(file)) Platform::EnsurePrivateFile(file);
    auto connection = std::make_unique<TConnection>();
    connection->Store = std::make_unique<TEventStore>(file, TEventStore::TOpenMode::CreateIfMissing, deadline);
    connection->Pid = ::getpid();
    return connection;
  }

  std::mutex FLock;
  std::vector<std::unique_ptr<TConnection>> FIdle;
};

// Both live until the process ends (never destroyed), so that loggers
// destroyed late in the program's exit can still close their handles.
TSourceTable& Sources() {
  static auto* table = new TSourceTable;
  return *table;
}

TConnectionPool& Store() {
  static auto* pool = new TConnectionPool;
  return *pool;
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
