// The reading calls: each opens the store for itself, waits for locks at most
// a few seconds, and closes it again.

#include "platform/eventlog/EventLogReader.h"

#include <chrono>
#include <memory>

#include "platform/eventlog/EventStore.h"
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
  if (!Platform::CheckRootFile(file)) return nullptr;
  return std::make_unique<TEventStore>(file, TEventStore::TOpenMode::ExistingOnly, Deadline());
}

std::unique_ptr<TEventStore> OpenForWriting() {
  Platform::EnsureRoot();
  auto file = StoreFile();
  if (!Platform::CheckRootFile(file)) Platform::EnsurePrivateFile(file);
  return std::make_unique<TEventStore>(file, TEventStore::TOpenMode::CreateIfMissing, Deadline());
}

}  // namespace

TEventLogReader::TEventLogReader() = default;
TEventLogReader::~TEventLogReader() = default;

std::vector<TEventRecord> TEventLogReader::Query(const TQuery& query) {
  if (FStore != nullptr && !FStore->IsAt(StoreFile())) FStore.reset();
  if (FStore == nullptr) {
    FStore = OpenExisting();
    if (FStore == nullptr) return {};
    ++FGeneration;
  }
  // A store that was an empty file when opened may have got its tables since.
  if (!FStore->HasTables()) {
    FStore.reset();
    FStore = OpenExisting();
    if (FStore == nullptr) return {};
  }
  try {
    FStore->SetDeadline(Deadline());
    return FStore->Query(query);
  } catch (...) {
    FStore.reset();
    throw;
  }
}

std::vector<TEventRecord> Query(const TQuery& query) {
  auto store = OpenExisting();
  if (!store) return {};
  return store->Query(query);
}

void Clear() {
  auto store = OpenExisting();
  if (store) store->Clear();
}

std::uint64_t MaximumSize() {
  auto store = OpenExisting();
  return store ? store->MaximumSize() : DefaultMaximumSize;
}

void SetMaximumSize(std::uint64_t bytes) {
  if (bytes == 0)
    throw EOSError("The maximum size of the event log must be a positive number of bytes", ERROR_INVALID_PARAMETER);
  OpenForWriting()->SetMaximumSize(bytes);
}

std::uint64_t UsedSize() {
  auto store = OpenExisting();
  return store ? store->UsedSize() : 0;
}

}  // namespace EventLog
