#include "platform/dialogs/InterruptScope.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>

#include "platform/runtime/Exception.h"

namespace Dialogs {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;
volatile std::sig_atomic_t gWakeWriteFd = -1;
int gWakeReadFd = -1;
int gDepth = 0;
bool gInstalled = false;
struct sigaction gPrevious;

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

}  // namespace

TInterruptScope::TInterruptScope() {
  if (gDepth++ > 0) return;
  gInterrupted = 0;
  struct sigaction current;
  ::sigaction(SIGINT, nullptr, &current);
  if (current.sa_handler == SIG_IGN) return;  // whoever started us wants Ctrl-C ignored

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    gWakeReadFd = fds[0];
    gWakeWriteFd = fds[1];
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
  ::sigaction(SIGINT, &action, &gPrevious);
  gInstalled = true;
}

TInterruptScope::~TInterruptScope() {
  if (--gDepth > 0) return;
  if (gInstalled) {
    ::sigaction(SIGINT, &gPrevious, nullptr);
    gInstalled = false;
  }
  const int writeFd = gWakeWriteFd;
  gWakeWriteFd = -1;
  if (writeFd >= 0) ::close(writeFd);
  if (gWakeReadFd >= 0) ::close(gWakeReadFd);
  gWakeReadFd = -1;
  gInterrupted = 0;
}

bool InterruptRequested() { return gInterrupted != 0; }

void ThrowIfInterrupted() {
  if (InterruptRequested()) throw EAbort("Interrupted by Ctrl-C");
}

void WaitReadable(int fd) {
  for (;;) {
    ThrowIfInterrupted();
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {gWakeReadFd, POLLIN, 0}};
    const nfds_t count = gWakeReadFd >= 0 ? 2 : 1;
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
