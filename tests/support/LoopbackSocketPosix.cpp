/*
 * Wraps the Linux socket calls for the test server and client; the descriptors created here are
 * closed on exec. WaitReadable polls a socket together with the read end of a pipe from MakeWaker.
 * The byte that Wake writes into the pipe is not read back here, so a later wait finds it too.
 */
#include "tests/support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace TestSupport::LoopbackSocket {

TSocket NewStream() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  return fd;
}

TSocket Accept(TSocket listener) {
  const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? None : fd;
}

long Receive(TSocket socket, char* data, std::size_t size) {
  return static_cast<long>(::recv(static_cast<int>(socket), data, size, 0));
}

long Send(TSocket socket, const char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
    // Interrupted before any byte went out: send again. A partial count goes back as it is, so the
    // caller has to send the rest.
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

void Shutdown(TSocket socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void Close(TSocket socket) { ::close(static_cast<int>(socket)); }

void Reset(TSocket socket) {
  // Linger switched on with a time of 0 makes close() drop unsent data and send a reset, so it has
  // to be set before the close.
  const linger abort{1, 0};
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  Close(socket);
}

TWaker MakeWaker() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {ends[0], ends[1]};
}

void Wake(const TWaker& waker) {
  char byte = 1;
  (void)!::write(static_cast<int>(waker.Write), &byte, 1);
}

void CloseWaker(TWaker& waker) {
  ::close(static_cast<int>(waker.Read));
  ::close(static_cast<int>(waker.Write));
  waker = {};
}

int WaitReadable(TSocket socket, TSocket waker, int timeoutMs) {
  for (;;) {
    pollfd fds[2] = {{static_cast<int>(socket), POLLIN, 0}, {static_cast<int>(waker), POLLIN, 0}};
    // Without a socket, only the second entry is polled.
    const nfds_t count = socket == None ? 1 : 2;
    pollfd* first = socket == None ? &fds[1] : &fds[0];
    const int ready = ::poll(first, count, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    // A failed poll counts as a wake-up.
    if (ready < 0) return 2;
    if (ready == 0) return 0;
    if (fds[1].revents) return 2;
    return 1;
  }
}

}  // namespace TestSupport::LoopbackSocket
