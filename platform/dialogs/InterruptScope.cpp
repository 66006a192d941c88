#include "platform/dialogs/InterruptScope.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/runtime/Exception.h"
#include "platform/runtime/UniqueFd.h"

namespace Dialogs {

namespace {

// Set by the handler, which runs on whichever thread the signal lands on (the
// registry's and the log's threads among them): atomics that take no lock,
// so both safe in a handler and free of races with the main thread.
std::atomic<int> Interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The handler reads the wake pipe's write end from WakeWriteFd, so the
// number is cleared before its owner closes it at the process's exit.
std::atomic<int> WakeWriteFd{-1};
struct TWakeWriteEnd {
  Platform::TUniqueFd Fd;
  ~TWakeWriteEnd() { WakeWriteFd = -1; }
} WakeWrite;
Platform::TUniqueFd WakeRead;
Platform::TUniqueFd SignalFd;
int ScopeDepth = 0;
bool HandlerInstalled = false;
struct sigaction PreviousAction;
sigset_t PreviousMask;

void OnInterrupt(int) {
  const int savedErrno = errno;
  Interrupted = 1;
  const int fd = WakeWriteFd;
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

// Takes the SIGINT the kernel holds for this thread, if any.
void TakeWaitingInterrupt() {
  if (!SignalFd) return;
  signalfd_siginfo info;
  while (::read(SignalFd.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) Interrupted = 1;
}

}  // namespace

TInterruptScope::TInterruptScope() {
  if (ScopeDepth++ > 0) return;
  Interrupted = 0;
  struct sigaction current;
  ::sigaction(SIGINT, nullptr, &current);
  if (current.sa_handler == SIG_IGN) return;  // whoever started us wants Ctrl-C ignored

  // The wake pipe lives as long as the process once made: the handler may
  // run on any thread and write to it at any moment, so it is never closed
  // under it. What an earlier scope's Ctrl-C left in it is drained here.
  if (!WakeRead) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      WakeRead.Reset(fds[0]);
      WakeWrite.Fd.Reset(fds[1]);
      WakeWriteFd = fds[1];
    }
  }
  char drained[64];
  while (WakeRead && ::read(WakeRead.Get(), drained, sizeof drained) > 0) {}
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
  ::sigaction(SIGINT, &action, &PreviousAction);
  HandlerInstalled = true;

  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &interrupt, &PreviousMask);
  SignalFd.Reset(::signalfd(-1, &interrupt, SFD_CLOEXEC | SFD_NONBLOCK));
}

TInterruptScope::~TInterruptScope() {
  if (--ScopeDepth > 0) return;
  if (HandlerInstalled) {
    // A Ctrl-C after the last box is dropped; one that comes while the mask
    // is put back still finds the handler.
    TakeWaitingInterrupt();
    ::pthread_sigmask(SIG_SETMASK, &PreviousMask, nullptr);
    ::sigaction(SIGINT, &PreviousAction, nullptr);
    HandlerInstalled = false;
  }
  SignalFd.Reset();
  Interrupted = 0;
}

bool InterruptRequested() {
  TakeWaitingInterrupt();
  return Interrupted != 0;
}

void ThrowIfInterrupted() {
  if (InterruptRequested()) throw EAbort("Interrupted by Ctrl-C");
}

void WaitReadable(int fd) {
  for (;;) {
    ThrowIfInterrupted();
    struct pollfd fds[3] = {{fd, POLLIN, 0}};
    nfds_t count = 1;
    if (WakeRead) fds[count++] = {WakeRead.Get(), POLLIN, 0};
    if (SignalFd) fds[count++] = {SignalFd.Get(), POLLIN, 0};
    const int ready = ::poll(fds, count, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw Exception(std::string("Cannot wait for input: ") + std::strerror(errno));
    }
    ThrowIfInterrupted();
    if (fds[0].revents != 0) return;
  }
}

}  // namespace Dialogs
