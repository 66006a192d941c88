#include "platform/dialogs/InterruptScope.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>

#include "platform/runtime/Exception.h"
#include "platform/runtime/UniqueFd.h"

namespace Dialogs {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;
// The handler reads the wake pipe's write end from gWakeWriteFd, so the
// number is cleared before its owner closes it, also when the process exits
// inside a scope.
volatile std::sig_atomic_t gWakeWriteFd = -1;
struct TWakeWriteEnd {
  Platform::TUniqueFd Fd;
  ~TWakeWriteEnd() { gWakeWriteFd = -1; }
} gWakeWrite;
Platform::TUniqueFd gWakeRead;
Platform::TUniqueFd gSignalFd;
int gDepth = 0;
bool gInstalled = false;
struct sigaction gPrevious;
sigset_t gPreviousMask;

void OnInterrupt(int) {
  const int savedErrno = errno;
  gInterrupted = 1;
  const int fd = gWakeWriteFd;
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

// Takes the SIGINT the kernel holds for this thread, if any.
void TakeWaitingInterrupt() {
  if (!gSignalFd) return;
  signalfd_siginfo info;
  while (::read(gSignalFd.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) gInterrupted = 1;
}

}  // namespace

TInterruptScope::TInterruptScope() {
  if (gDepth++ > 0) return;
  gInterrupted = 0;
  struct sigaction current;
  ::sigaction(SIGINT, nullptr, &current);
  if (current.sa_handler == SIG_IGN) return;  // whoever started us wants Ctrl-C ignored

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    gWakeRead.Reset(fds[0]);
    gWakeWrite.Fd.Reset(fds[1]);
    gWakeWriteFd = fds[1];
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
  ::sigaction(SIGINT, &action, &gPrevious);
  gInstalled = true;

  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &interrupt, &gPreviousMask);
  gSignalFd.Reset(::signalfd(-1, &interrupt, SFD_CLOEXEC | SFD_NONBLOCK));
}

TInterruptScope::~TInterruptScope() {
  if (--gDepth > 0) return;
  if (gInstalled) {
    // A Ctrl-C after the last box is dropped; one that comes while the mask
    // is put back still finds the handler.
    TakeWaitingInterrupt();
    ::pthread_sigmask(SIG_SETMASK, &gPreviousMask, nullptr);
    ::sigaction(SIGINT, &gPrevious, nullptr);
    gInstalled = false;
  }
  gSignalFd.Reset();
  gWakeWriteFd = -1;
  gWakeWrite.Fd.Reset();
  gWakeRead.Reset();
  gInterrupted = 0;
}

bool InterruptRequested() {
  TakeWaitingInterrupt();
  return gInterrupted != 0;
}

void ThrowIfInterrupted() {
  if (InterruptRequested()) throw EAbort("Interrupted by Ctrl-C");
}

void WaitReadable(int fd) {
  for (;;) {
    ThrowIfInterrupted();
    struct pollfd fds[3] = {{fd, POLLIN, 0}};
    nfds_t count = 1;
    if (gWakeRead) fds[count++] = {gWakeRead.Get(), POLLIN, 0};
    if (gSignalFd) fds[count++] = {gSignalFd.Get(), POLLIN, 0};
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
