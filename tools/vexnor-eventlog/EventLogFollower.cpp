/*
 * Waits with one poll on two descriptors, a signalfd for the stop signals and an inotify watch on
 * the root directory. The constructor blocks the signals before it opens the signalfd, and the
 * destructor undoes this in reverse. Wait renews a lost watch through Watch and lets DrainChanges
 * decide whether the events matter.
 */
#include "tools/vexnor-eventlog/EventLogFollower.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/runtime/Exception.h"

namespace EventLogTool {

namespace {

[[noreturn]] void Fail(const char* what) {
  // Saved first, because building the message may change errno.
  int error = errno;
  throw EOSError(std::string(what) + ": " + std::strerror(error), ERROR_WRITE_FAULT);
}

// SQLite writes new commits to the -wal file in WAL mode and uses -journal in rollback mode, so
// the main file alone would not show every change.
bool IsStoreFile(std::string_view name) {
  return name == "eventlog.db" || name == "eventlog.db-wal" || name == "eventlog.db-journal";
}

}  // namespace

TEventLogFollower::TEventLogFollower(std::filesystem::path root) : FRoot(std::move(root)) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigset_t* oldMask = &FOldMask;
  // Unblocked signals would take their normal action instead of waiting for the signalfd.
  if (::sigprocmask(SIG_BLOCK, &stopSignals, oldMask) != 0) Fail("cannot block signals");
  FMaskSaved = true;
  FSignals.Reset(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
  // A constructor that throws gets no destructor call, so the mask is put back here by hand.
  if (!FSignals) {
    ::sigprocmask(SIG_SETMASK, oldMask, nullptr);
    Fail("cannot wait for signals");
  }
  FNotify.Reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!FNotify) {
    FSignals.Reset();
    ::sigprocmask(SIG_SETMASK, oldMask, nullptr);
    Fail("cannot watch the platform root");
  }
  // Watching from now on queues changes made before the first Wait.
  Watch();
}

TEventLogFollower::~TEventLogFollower() {
  FNotify.Reset();
  FSignals.Reset();
  if (FMaskSaved) ::sigprocmask(SIG_SETMASK, &FOldMask, nullptr);
}

void TEventLogFollower::Watch() {
  if (FWatch >= 0) return;
  // A root that is missing now is watched once it appears (after a timeout).
  FWatch = ::inotify_add_watch(
      FNotify.Get(), FRoot.c_str(),
      IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
}

// Reads every pending event; true when one concerns the store's files.
bool TEventLogFollower::DrainChanges() {
  bool changed = false;
  // The kernel fills this with inotify_event records, so it needs their alignment.
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    ssize_t got = ::read(FNotify.Get(), buffer, sizeof buffer);
    // The descriptor does not block, so an empty queue ends the loop with a failed read.
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        // The kernel has dropped the watch; -1 makes Watch add a new one.
        if (event->mask & IN_IGNORED) FWatch = -1;
        changed = true;
      } else if (event->mask & IN_Q_OVERFLOW) {
        // Events were lost, so a change has to be assumed.
        changed = true;
      } else if (event->len > 0 && IsStoreFile(event->name)) {
        changed = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return changed;
}

TEventLogFollower::TWake TEventLogFollower::Wait(std::chrono::milliseconds timeout) {
  using TClock = std::chrono::steady_clock;
  // A fixed deadline, so that events for other files in the root cannot prolong the wait.
  auto deadline = TClock::now() + timeout;
  for (;;) {
    Watch();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    if (left.count() <= 0) return TWake::Timeout;
    pollfd fds[2] = {{FSignals.Get(), POLLIN, 0}, {FNotify.Get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      Fail("cannot wait for changes");
    }
    if (ready == 0) return TWake::Timeout;
    // Checked first, so a stop wins over a change that arrives with it.
    if (fds[0].revents != 0) {
      signalfd_siginfo info;
      // Reading takes the signals off the pending set; one left there would be delivered when the
      // destructor restores the mask.
      while (::read(FSignals.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {}
      return TWake::Stop;
    }
    if (fds[1].revents != 0 && DrainChanges()) return TWake::Changed;
  }
}

}  // namespace EventLogTool
