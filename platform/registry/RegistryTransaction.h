#pragma once
// A transaction spanning many registry calls, a facility of the Linux store
// alone (the Windows registry has none to offer): while one is open, every
// registry call of this process is part of it and nothing is seen by other
// processes until Commit; without Commit (an error, the process killed) none
// of it is kept. A call that fails inside it undoes only its own changes.
// Meant for a tool that applies a whole file at once; one at a time per
// process, used by one thread. A delete inside it that finds the disk full
// gives up the room the store keeps aside for deletes and fails with
// ERROR_DISK_FULL: the same transaction made once more then has that room.

#include <memory>

namespace Registry {

class TRegistryTransaction {
public:
  // Takes the store's write lock (waiting as a registry write does); throws
  // EOSError when the store cannot be written.
  TRegistryTransaction();
  ~TRegistryTransaction();
  TRegistryTransaction(const TRegistryTransaction&) = delete;
  TRegistryTransaction& operator=(const TRegistryTransaction&) = delete;

  // Makes every change durable at once; throws EOSError when that fails (and
  // nothing is kept).
  void Commit();

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

}  // namespace Registry
