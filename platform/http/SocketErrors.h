#pragma once
// The socket layer under the client, as far as it differs between systems:
// the error codes the client looks at, the client's own text for each code
// (the same words on every system, so that an entry reads the same whatever
// the service runs on: "Connection refused"), and the zero-wait check of an
// idle connection.

#include <cstdint>
#include <string>

namespace SocketErrors {

// The system's codes: errno values on Linux, Winsock's on Windows.
int TimedOut();           // ETIMEDOUT, WSAETIMEDOUT
int ConnectionRefused();  // ECONNREFUSED, WSAECONNREFUSED
// Codes that show the peer had closed or reset the connection before we wrote.
bool PeerHadClosed(int code);

// The text for `code`, without a final full stop ("Connection refused").
std::string Text(int code);

// Whether the connected socket `handle` (a descriptor or a SOCKET) can be
// read from at once, without waiting: 1 when it can, 0 when not, -1 when the
// check itself failed.
int ReadableNow(std::uintptr_t handle);

// The same, waiting up to `milliseconds` for it to become readable (or
// closed, or failed); 0 also when a signal cut the wait short.
int ReadableWithin(std::uintptr_t handle, int milliseconds);

}  // namespace SocketErrors
