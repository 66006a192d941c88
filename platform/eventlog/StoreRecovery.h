#pragma once
// Replacing the event log's store file. A store found damaged is set aside,
// with its WAL, under a name that says so and when, and a new log is started
// in its place whose first entry names the old file; on a full disk, a store
// that cannot be cleared is emptied by starting it afresh, which frees its
// room first. Record numbers go on in the new file, so a reader that follows
// the log by record number misses nothing.
//
// The file is replaced only under an exclusive TStoreLock, and every opening
// or creation of the store takes that lock shared: no process opens the store
// half-way through its replacement. A process that finds the store damaged
// replaces the very file it found (its identity, not its name), so that two
// processes finding the damage together set it aside once and never set
// aside each other's new log. Used by the writing and the reading calls, from
// any thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/eventlog/EventStore.h"
#include "platform/runtime/FunctionRef.h"
#include "platform/runtime/UniqueFd.h"

namespace EventLog {

// A lock on the platform root's folder (flock, so each holder's own open
// description, threads of one process included). Held shared while a store
// is opened or created, exclusive while the store file is replaced; both are
// held for bounded work only (an opening or a replacement, each bounded by
// its store's lock deadline), so a wait for it is bounded too.
class TStoreLock {
public:
  enum class TKind { Shared, Exclusive };
  // Throws EOSError when the folder cannot be opened or locked.
  TStoreLock(const std::filesystem::path& root, TKind kind);

private:
  Platform::TUniqueFd FFolder;
};

// The source of the entry that starts a log in place of a damaged one: the
// platform's own, never one of the system's.
inline constexpr const char* PlatformSource = "EventLog";

// That entry's text, naming the damaged file as it was set aside.
std::string SetAsideText(const std::filesystem::path& store, const std::filesystem::path& aside);

// Opens the store for a use, taking the lock shared itself; null when there
// is no store to use.
using TStoreOpen = Platform::TFunctionRef<std::unique_ptr<TEventStore>()>;
using TStoreUse = Platform::TFunctionRef<void(TEventStore&)>;

// Runs `use` on `store`, opened with `open` when null, and returns the store
// it ran on (null when `open` found none). When the store proves damaged, at
// its opening or in `use` (a kept store that fails is opened afresh to tell),
// it is set aside and `use` runs once more on a store opened afresh; likewise
// once when a kept store fails whose file was replaced meanwhile. Other
// failures pass through.
std::unique_ptr<TEventStore> UseStore(const std::filesystem::path& file, std::unique_ptr<TEventStore> store,
                                      TStoreOpen open, TStoreUse use, TEventStore::TClock::time_point deadline);

// Sets `file` aside and starts a new log there, unless the file there is no
// longer `damaged` (another process did so first). Returns whether it did;
// throws EOSError when it could not.
bool SetAsideDamaged(const std::filesystem::path& file, TFileIdentity damaged,
                     TEventStore::TClock::time_point deadline);

// Empties the store `file` by removing its files and starting a new one with
// the same next record number and maximum size, for a clear that has no room
// for a transaction. Throws EOSError when those cannot be read exactly (a
// WAL that cannot be read is never thrown away), or the new file cannot be
// made.
void StartAfresh(const std::filesystem::path& file, TEventStore::TClock::time_point deadline);

}  // namespace EventLog
