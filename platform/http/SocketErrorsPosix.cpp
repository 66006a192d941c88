/*
 * Compares errno values with the cases the client tells apart, gives their system text, and polls
 * a socket for input.
 */
#include "platform/http/SocketErrors.h"

#include <poll.h>

#include <cerrno>
#include <system_error>

namespace SocketErrors {

int TimedOut() { return ETIMEDOUT; }
int ConnectionRefused() { return ECONNREFUSED; }
bool PeerHadClosed(int code) { return code == ECONNRESET || code == EPIPE; }

std::string Text(int code) { return std::system_category().message(code); }

int ReadableNow(std::uintptr_t handle) { return ReadableWithin(handle, 0); }

int ReadableWithin(std::uintptr_t handle, int milliseconds) {
  pollfd entry{static_cast<int>(handle), POLLIN, 0};
  const int ready = ::poll(&entry, 1, milliseconds);
  // A signal that cuts the wait short counts as nothing readable yet, not as a failure.
  if (ready < 0) return errno == EINTR ? 0 : -1;
  return ready > 0 ? 1 : 0;
}

}  // namespace SocketErrors
