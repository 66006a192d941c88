// The writing calls over eventlog.db. A source handle is a number standing
// for a registered source name; the process keeps its connections to the
// store open, so an entry costs one transaction. Every wait of a writer for
// the store's lock ends at one deadline per entry. Each call is its own error
// boundary (Platform::ResultOfCall): a lost entry fails the call with the
// code of why it was lost as the last error, and nothing is thrown.

#include "platform/eventlog/EventLog.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/eventlog/EventStore.h"
#include "platform/eventlog/StoreRecovery.h"
#include "platform/runtime/ErrorBoundary.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/HandleTable.h"
#include "platform/runtime/Mutex.h"
#include "platform/runtime/NeverDestroyed.h"
#include "platform/runtime/PlatformRoot.h"
#include "platform/runtime/UniqueFd.h"

namespace {

using EventLog::TEventStore;

// How long one entry may wait for a store that others keep busy before it is
// given up as lost.
constexpr auto WriteBound = std::chrono::milliseconds(1500);

constexpr BOOL Succeeded = 1;
constexpr BOOL Failed = 0;

// The registered sources: each handle stands for a source name.
using TSourceTable = Platform::THandleTable<HANDLE, std::string>;

// Counts the forks this process came out of: a child handler adds one, so a
// connection opened before the fork is told apart without asking for the pid.
std::atomic<unsigned> ForkGeneration{0};

// Watches the platform root's directory for names created, removed or moved
// (not for writes), so that whether the store file was replaced is asked of
// the file system only after something there changed. Not thread-safe: used
// under the pool's lock.
class TRootWatch {
public:
  TRootWatch() = default;
  ~TRootWatch() { Stop(); }
  TRootWatch(const TRootWatch&) = delete;
  TRootWatch& operator=(const TRootWatch&) = delete;

  // Watches `root` from now on. False (and no watch) when that cannot be done.
  bool Start(const std::filesystem::path& root) {
    Stop();
    FFd.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!FFd) return false;
    constexpr std::uint32_t Names =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (::inotify_add_watch(FFd.Get(), root.c_str(), Names) < 0) {
      Stop();
      return false;
    }
    FRoot = root;
    return true;
  }

  bool Watches(const std::filesystem::path& root) const { return FFd.Valid() && root == FRoot; }

  // True when `root` is watched and nothing has changed in it since the
  // watch started (after a change, the caller starts it again).
  bool Unchanged(const std::filesystem::path& root) {
    if (!Watches(root)) return false;
    alignas(inotify_event) char events[sizeof(inotify_event) + NAME_MAX + 1];
    return ::read(FFd.Get(), events, sizeof events) < 0 && errno == EAGAIN;
  }

  // Forgets the watch. In a forked child the descriptor is the parent's
  // watch too: closing the child's copy leaves the parent's working.
  void Stop() {
    FFd.Reset();
    FRoot.clear();
  }

private:
  Platform::TUniqueFd FFd;
  std::filesystem::path FRoot;
};

// The process's connections to the store: a small pool, so that threads
// writing at once do not queue behind each other (nor behind one that is
// checkpointing the WAL) but only, briefly, on the store's own write lock. A
// connection is taken for one entry and given back after it. One is dropped
// when the platform root changed, when its file was replaced or removed
// behind it, after a failed write, and in a forked child (which must not use
// its parent's connection and leaves it alone). Neither check costs a system
// call per entry: the fork generation is a counter, and the file is only
// looked at again after the root's directory watch saw a name change.
class TConnectionPool {
public:
  TConnectionPool() {
    ::pthread_atfork(nullptr, nullptr, [] { ForkGeneration.fetch_add(1, std::memory_order_relaxed); });
  }

  // Appends the entry: ERROR_SUCCESS, or the code of why it is lost
  // (ERROR_WRITE_FAULT when the failure carries none).
  DWORD Append(const EventLog::TNewEntry& entry, TEventStore::TClock::time_point deadline) {
    std::unique_ptr<TConnection> connection;  // one that failed is closed, not given back
    return Platform::CodeOfCall(ERROR_WRITE_FAULT, [&]() -> DWORD {
      std::shared_ptr<const TPlace> place;
      connection = Take(place);
      const std::filesystem::path& root = place->Root;
      const std::filesystem::path& file = place->File;
      if (connection == nullptr) connection = std::make_unique<TConnection>();
      bool stored = false;
      auto open = [&] {
        connection->Generation = ForkGeneration.load(std::memory_order_relaxed);
        return Open(root, file, deadline);
      };
      connection->Store = EventLog::UseStore(
          file, std::move(connection->Store), open,
          [&](TEventStore& store) {
            store.SetDeadline(deadline);
            stored = store.Append(entry);
          },
          deadline);
      Give(std::move(connection));
      return stored ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
    });
  }

private:
  struct TConnection {
    std::unique_ptr<TEventStore> Store;
    unsigned Generation = 0;
  };

  // The platform root and its store file, as VEXNOR_ROOT named them.
  struct TPlace {
    std::string Named;  // Platform::RootVariable()'s text they come from
    std::filesystem::path Root;
    std::filesystem::path File;
  };

  // More idle connections than this are closed: more threads than that
  // rarely write at the same moment.
  static constexpr std::size_t MaximumIdle = 8;

  // The root and store file named now, in `place`, and an idle connection
  // still open on that file, or null.
  std::unique_ptr<TConnection> Take(std::shared_ptr<const TPlace>& place) {
    std::vector<std::unique_ptr<TConnection>> stale;  // closed outside the lock
    Platform::TMutexLock lock(FLock);
    place = CurrentPlace();
    const std::filesystem::path& root = place->Root;
    const std::filesystem::path& file = place->File;
    unsigned generation = ForkGeneration.load(std::memory_order_relaxed);
    if (generation != FGeneration) {
      // A forked child: the parent's connections are left alone, not closed
      // (closing them here would disturb the parent's locks).
      for (auto& connection : FIdle) (void)connection.release();
      FIdle.clear();
      FWatch.Stop();
      FGeneration = generation;
    }
    if (!FWatch.Unchanged(root)) Rewatch(root, file, stale);
    if (FIdle.empty()) return nullptr;
    auto connection = std::move(FIdle.back());
    FIdle.pop_back();
    return connection;
  }

  // The root named now and its store file: made anew only when the root
  // variable says something else than the last time, so that an entry costs a compare
  // of that text rather than building and parsing two paths.
  std::shared_ptr<const TPlace> CurrentPlace() REQUIRES(FLock) {
    const std::string_view text = Platform::RootVariable();
    if (FPlace == nullptr || FPlace->Named != text) {
      auto place = std::make_shared<TPlace>();
      place->Named = text;
      place->Root = Platform::RootPath();
      place->File = place->Root / "eventlog.db";
      FPlace = std::move(place);
    }
    return FPlace;
  }

  // Watches `root` afresh, then moves the idle connections no longer open on
  // `file` to `stale`: checked after the watch started, so no replacement
  // goes unnoticed. False when the root cannot be watched (then every use
  // checks the files again).
  bool Rewatch(const std::filesystem::path& root, const std::filesystem::path& file,
               std::vector<std::unique_ptr<TConnection>>& stale) REQUIRES(FLock) {
    bool watched = FWatch.Start(root);
    for (auto& connection : FIdle)
      if (!connection->Store->IsAt(file)) stale.push_back(std::move(connection));
    std::erase(FIdle, nullptr);
    return watched;
  }

  void Give(std::unique_ptr<TConnection> connection) {
    {
      Platform::TMutexLock lock(FLock);
      if (connection->Generation != FGeneration) {
        (void)connection.release();  // opened before a fork: the parent's
        return;
      }
      if (FIdle.size() < MaximumIdle) {
        FIdle.push_back(std::move(connection));
        return;
      }
    }
    connection.reset();  // closed outside the lock
  }

  // A new connection's store, opened (and created if need be) under the
  // store's shared lock, so never while the file is being replaced.
  std::unique_ptr<TEventStore> Open(const std::filesystem::path& root, const std::filesystem::path& file,
                                    TEventStore::TClock::time_point deadline) {
    Platform::EnsureRoot();
    std::unique_ptr<TEventStore> store;
    {
      EventLog::TStoreLock storeLock(root, EventLog::TStoreLock::TKind::Shared);
      // Only a regular file of ours is opened: a FIFO or device there could block us.
      Platform::EnsurePrivateFile(file);
      store = std::make_unique<TEventStore>(file, TEventStore::TOpenMode::CreateIfMissing, deadline);
    }
    std::vector<std::unique_ptr<TConnection>> stale;  // closed outside the lock
    Platform::TMutexLock lock(FLock);
    // The new connection is checked once more after a watch started, so
    // that a replacement before it is not missed; should one be found, the
    // watch is dropped and the next use checks again.
    if (!FWatch.Watches(root) && Rewatch(root, file, stale) && !store->IsAt(file)) FWatch.Stop();
    return store;
  }

  Platform::TMutex FLock;
  std::vector<std::unique_ptr<TConnection>> FIdle GUARDED_BY(FLock);
  TRootWatch FWatch GUARDED_BY(FLock);
  unsigned FGeneration GUARDED_BY(FLock) = 0;
  std::shared_ptr<const TPlace> FPlace GUARDED_BY(FLock);
};

// Both live until the process ends (never destroyed), so that loggers
// destroyed late in the program's exit can still close their handles.
TSourceTable& Sources() {
  static Platform::TNeverDestroyed<TSourceTable> table;
  return table.Get();
}

TConnectionPool& Store() {
  static Platform::TNeverDestroyed<TConnectionPool> pool;
  return pool.Get();
}

}  // namespace

HANDLE RegisterEventSourceA(const char* server, const char* sourceName) {
  if (server != nullptr || sourceName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Platform::ResultOfCall(HANDLE{}, ERROR_NOT_ENOUGH_MEMORY, [&] { return Sources().Add(sourceName); });
}

BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, void* /*userSid*/, WORD numStrings,
                  DWORD dataSize, const char** strings, void* rawData) {
  auto deadline = TEventStore::TClock::now() + WriteBound;
  return Platform::ResultOfCall(Failed, ERROR_WRITE_FAULT, [&]() -> BOOL {
    auto source = Sources().Find(eventLog);
    if (!source) {
      SetLastError(ERROR_INVALID_HANDLE);
      return Failed;
    }
    if ((numStrings > 0 && strings == nullptr) || (dataSize > 0 && rawData == nullptr)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return Failed;
    }
    EventLog::TNewEntry entry;
    entry.Computer = EventLog::ComputerName();
    entry.Source = std::move(*source);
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
    const DWORD lost = Store().Append(entry, deadline);
    if (lost != ERROR_SUCCESS) {
      SetLastError(lost);
      return Failed;
    }
    return Succeeded;
  });
}

BOOL DeregisterEventSource(HANDLE eventLog) {
  return Platform::ResultOfCall(Failed, ERROR_INVALID_HANDLE, [&]() -> BOOL {
    if (!Sources().Remove(eventLog)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return Failed;
    }
    return Succeeded;
  });
}
