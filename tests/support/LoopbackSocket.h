#pragma once
// The few socket calls the loopback test server and its cases' client make,
// the same on every system: POSIX sockets on Linux (LoopbackSocketPosix.cpp),
// Winsock on Windows (LoopbackSocketWin.cpp), and the calls both share
// (LoopbackSocket.cpp). Failures to set up throw
// std::runtime_error; the transfer calls report the end or a failure as a
// count of 0 or less.

#include <cstddef>
#include <cstdint>

namespace TestSupport::LoopbackSocket {

using TSocket = std::intptr_t;  // a descriptor, or a SOCKET
inline constexpr TSocket None = -1;

// A new TCP socket, not inherited by the programs a test starts.
TSocket NewStream();
// A socket listening on 127.0.0.1 at a port of its own, stored in `port`.
TSocket Listen(std::uint16_t& port);
TSocket Accept(TSocket listener);  // None on failure
// A socket connected to 127.0.0.1 at `port`.
TSocket Connect(std::uint16_t port);
long Receive(TSocket socket, char* data, std::size_t size);
long Send(TSocket socket, const char* data, std::size_t size);  // never raises SIGPIPE
// Ends both directions: a send or receive blocked on `socket` returns.
void Shutdown(TSocket socket);
void Close(TSocket socket);
// Closes `socket` with a reset rather than an orderly close, as a server that
// aborts the connection does: the peer's next read fails.
void Reset(TSocket socket);

// A wake-up line: Wake() makes `Read` readable for good.
struct TWaker {
  TSocket Read = None;
  TSocket Write = None;
};
TWaker MakeWaker();
void Wake(const TWaker& waker);
void CloseWaker(TWaker& waker);

// Waits until `socket` or `waker` is readable or `timeoutMs` passes (-1: no
// limit). 1: the socket, 2: the waker (it wins when both are), 0: timed out.
int WaitReadable(TSocket socket, TSocket waker, int timeoutMs);

}  // namespace TestSupport::LoopbackSocket
