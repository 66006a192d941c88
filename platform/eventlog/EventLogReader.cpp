// The reading calls: each opens the store for itself, waits for locks at most
// a few seconds, and closes it again.

#include "platform/eventlog/EventLogReader.h"

#include <chrono>
#include <memory>

#include "platform/eventlog/EventStore.h"
#include "platform/eventlog/StoreRecovery.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/PlatformRoot.h"

namespace EventLog {

namespace {

constexpr auto ReadBound = std::chrono::seconds(5);

std::filesystem::path StoreFile() { return Platform::RootPath() / "eventlog.db"; }

TEventStore::TClock::time_point Deadline() { return TEventStore::TClock::now() + ReadBound; }

// The store as it is, or nothing when there is no root or no file yet. A
// root or file that may not be read or fails its checks is an error, never
// an empty log.
std::unique_ptr<TEventStore> OpenExisting() {
  if (!Platform::CheckRoot(Platform::TRootUse::ExistingOnly)) return nullptr;
  auto file = StoreFile();
  TStoreLock lock(file.parent_path(), TStoreLock::TKind::Shared);
  if (!Platform::CheckRootFile(file)) return nullptr;
  return std::make_unique<TEventStore>(file, TEventStore::TOpenMode::ExistingOnly, Deadline());
}

std::unique_ptr<TEventStore> OpenForWriting() {
  auto file = Platform::EnsureRoot() / "eventlog.db";
  TStoreLock lock(file.parent_path(), TStoreLock::TKind::Shared);
  Platform::EnsurePrivateFile(file);
  return std::make_unique<TEventStore>(file, TEventStore::TOpenMode::CreateIfMissing, Deadline());
}

// Runs `use` on the store as it is (nothing when there is none), setting a
// damaged store aside first.
void UseExisting(TStoreUse use) { UseStore(StoreFile(), nullptr, OpenExisting, use, Deadline()); }

}  // namespace

TEventLogReader::TEventLogReader() = default;
TEventLogReader::~TEventLogReader() = default;

void TEventLogReader::Refresh() {
  if (FStore != nullptr && !FStore->IsAt(StoreFile())) FStore.reset();
  try {
    if (FStore == nullptr) {
      FStore = OpenExisting();
      if (FStore == nullptr) return;
      ++FGeneration;
    }
    // A store that was an empty file when opened may have got its tables since.
    if (!FStore->HasTables()) {
      FStore.reset();
      FStore = OpenExisting();
    }
  } catch (const EOSError& failure) {
    // A damaged store is set aside by the next read; anything else is the
    // caller's to hear of.
    FStore.reset();
    if (!IsDamage(failure)) throw;
  }
}

void TEventLogReader::ForEach(const TQuery& query, const std::function<bool(TEventRecord&)>& each) {
  // The store the caller knew of when it asked: a record number it goes on
  // after belongs to that one.
  const std::uint64_t known = FGeneration;
  Refresh();
  auto open = [this] {
    auto store = OpenExisting();
    if (store != nullptr) ++FGeneration;
    return store;
  };
  try {
    FStore = UseStore(
        StoreFile(), std::move(FStore), open,
        [&](TEventStore& store) {
          // Opened afresh on the way (here or in Refresh): the new store
          // numbers its records anew, so entries after a number of the old one
          // would leave out the first of them. None are handed; Generation
          // tells the caller to ask again from its start.
          if (FGeneration != known && query.After != 0) return;
          store.SetDeadline(Deadline());
          store.ForEach(query, each);
        },
        Deadline());
  } catch (...) {
    FStore.reset();
    throw;
  }
}

std::vector<TEventRecord> TEventLogReader::Query(const TQuery& query) {
  std::vector<TEventRecord> records;
  ForEach(query, [&](TEventRecord& record) {
    records.push_back(std::move(record));
    return true;
  });
  return records;
}

void ForEach(const TQuery& query, const std::function<bool(TEventRecord&)>& each) {
  UseExisting([&](TEventStore& store) { store.ForEach(query, each); });
}

std::vector<TEventRecord> Query(const TQuery& query) {
  std::vector<TEventRecord> records;
  UseExisting([&](TEventStore& store) { records = store.Query(query); });
  return records;
}

void Clear() {
  try {
    UseExisting([](TEventStore& store) { store.Clear(); });
  } catch (const EOSError& failure) {
    // No room for the transaction: the entries' own room is freed instead.
    if (failure.ErrorCode != ERROR_DISK_FULL) throw;
    StartAfresh(StoreFile(), Deadline());
  }
}

TUpgrade Upgrade() {
  TUpgrade result = TUpgrade::NoLog;
  UseExisting([&](TEventStore& store) { result = store.Upgrade(); });
  return result;
}

std::uint64_t MaximumSize() {
  std::uint64_t maximum = DefaultMaximumSize;
  UseExisting([&](TEventStore& store) { maximum = store.MaximumSize(); });
  return maximum;
}

void SetMaximumSize(std::uint64_t bytes) {
  if (bytes == 0)
    throw EOSError("The maximum size of the event log must be a positive number of bytes", ERROR_INVALID_PARAMETER);
  UseStore(
      StoreFile(), nullptr, OpenForWriting, [&](TEventStore& store) { store.SetMaximumSize(bytes); }, Deadline());
}

std::uint64_t UsedSize() {
  std::uint64_t used = 0;
  UseExisting([&](TEventStore& store) { used = store.UsedSize(); });
  return used;
}

}  // namespace EventLog
