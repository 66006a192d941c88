#pragma once
// Waits for the event log to change, for --follow: inotify on the platform
// root (the store and its WAL), a signalfd for SIGINT and SIGTERM (blocked
// for the process while the follower lives), and a long timeout as a
// fallback in case a change went unseen (the root was replaced, say).
// Owned and used by the one thread of the tool.

#include <signal.h>

#include <chrono>
#include <filesystem>

#include "platform/runtime/UniqueFd.h"

namespace EventLogTool {

class TEventLogFollower {
public:
  enum class TWake { Changed, Timeout, Stop };

  // Throws EOSError when inotify or the signalfd cannot be set up.
  explicit TEventLogFollower(std::filesystem::path root);
  ~TEventLogFollower();
  TEventLogFollower(const TEventLogFollower&) = delete;
  TEventLogFollower& operator=(const TEventLogFollower&) = delete;

  // Blocks until the store's files change, a stop signal arrives or
  // `timeout` has passed; coalesces a burst of changes into one wake.
  TWake Wait(std::chrono::milliseconds timeout);

private:
  void Watch();
  bool DrainChanges();

  std::filesystem::path FRoot;
  // The destructor closes both descriptors before it puts the mask back.
  bool FMaskSaved = false;
  sigset_t FOldMask{};
  Platform::TUniqueFd FNotify;
  int FWatch = -1;  // the watch's id within FNotify
  Platform::TUniqueFd FSignals;
};

}  // namespace EventLogTool
