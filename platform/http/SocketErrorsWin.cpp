/*
 * Classifies Winsock error codes, turns them into text and polls a socket for input. The text
 * comes from a fixed table instead of the system, so it does not change with the language of
 * Windows. The codes are WSA values, as WSAGetLastError gives them, not errno values.
 */
#include "platform/http/SocketErrors.h"

#include <map>

#include "platform/win/WinHeaders.h"

namespace SocketErrors {

namespace {

// Winsock's codes in the words the client uses on every system.
const std::map<int, const char*>& Texts() {
  // Built at the first call and only read afterwards; C++ makes that first construction
  // thread-safe, so lookups need no lock.
  static const std::map<int, const char*> texts = {
      {WSAEINTR, "Interrupted system call"},
      {WSAEACCES, "Permission denied"},
      {WSAEINVAL, "Invalid argument"},
      {WSAEMFILE, "Too many open files"},
      {WSAEWOULDBLOCK, "Resource temporarily unavailable"},
      {WSAEINPROGRESS, "Operation now in progress"},
      {WSAEALREADY, "Operation already in progress"},
      {WSAENOTSOCK, "Socket operation on non-socket"},
      {WSAEMSGSIZE, "Message too long"},
      {WSAEAFNOSUPPORT, "Address family not supported by protocol"},
      {WSAEADDRINUSE, "Address already in use"},
      {WSAEADDRNOTAVAIL, "Cannot assign requested address"},
      {WSAENETDOWN, "Network is down"},
      {WSAENETUNREACH, "Network is unreachable"},
      {WSAENETRESET, "Network dropped connection on reset"},
      {WSAECONNABORTED, "Software caused connection abort"},
      {WSAECONNRESET, "Connection reset by peer"},
      {WSAENOBUFS, "No buffer space available"},
      {WSAEISCONN, "Transport endpoint is already connected"},
      {WSAENOTCONN, "Transport endpoint is not connected"},
      {WSAESHUTDOWN, "Cannot send after transport endpoint shutdown"},
      {WSAETIMEDOUT, "Connection timed out"},
      {WSAECONNREFUSED, "Connection refused"},
      {WSAEHOSTDOWN, "Host is down"},
      {WSAEHOSTUNREACH, "No route to host"},
      {WSAHOST_NOT_FOUND, "Host not found"},
      {WSATRY_AGAIN, "Temporary failure in name resolution"},
      {WSANO_RECOVERY, "Non-recoverable failure in name resolution"},
      {WSANO_DATA, "No address associated with hostname"},
  };
  return texts;
}

}  // namespace

int TimedOut() { return WSAETIMEDOUT; }
int ConnectionRefused() { return WSAECONNREFUSED; }
bool PeerHadClosed(int code) { return code == WSAECONNRESET || code == WSAECONNABORTED; }

std::string Text(int code) {
  const auto it = Texts().find(code);
  // A code outside the table keeps its number: 5 becomes "Unknown error 5". The std::string in the
  // second branch also turns the table's char pointer into a string.
  return it != Texts().end() ? it->second : "Unknown error " + std::to_string(code);
}

int ReadableNow(std::uintptr_t handle) { return ReadableWithin(handle, 0); }

int ReadableWithin(std::uintptr_t handle, int milliseconds) {
  // Asks for normal data only; Winsock's POLLIN would include priority data as well.
  WSAPOLLFD entry{static_cast<SOCKET>(handle), POLLRDNORM, 0};
  const int ready = ::WSAPoll(&entry, 1, milliseconds);
  // A hang-up or socket error also makes the count positive, so 1 does not promise that bytes are
  // there.
  return ready == SOCKET_ERROR ? -1 : ready > 0 ? 1 : 0;
}

}  // namespace SocketErrors
