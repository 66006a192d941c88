#include "tests/support/LoopbackSocket.h"

#include <stdexcept>

#include "platform/win/WinHeaders.h"

namespace TestSupport::LoopbackSocket {

namespace {

void StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}

SOCKET Native(TSocket socket) { return static_cast<SOCKET>(socket); }

}  // namespace

TSocket NewStream() {
  StartWinsock();
  // Not inherited by the processes a test starts, as close-on-exec is on Linux.
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket failed");
  return static_cast<TSocket>(s);
}

TSocket Accept(TSocket listener) {
  const SOCKET s = ::accept(Native(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? None : static_cast<TSocket>(s);
}

long Receive(TSocket socket, char* data, std::size_t size) {
  return ::recv(Native(socket), data, static_cast<int>(size), 0);
}

long Send(TSocket socket, const char* data, std::size_t size) {
  return ::send(Native(socket), data, static_cast<int>(size), 0);
}

// A send or receive that another thread is blocked in is cancelled too: a
// shutdown alone does not always wake a blocked send (Wine leaves it waiting
// for room that a peer that never reads does not make).
void Shutdown(TSocket socket) {
  ::shutdown(Native(socket), SD_BOTH);
  ::CancelIoEx(reinterpret_cast<HANDLE>(Native(socket)), nullptr);
}

void Close(TSocket socket) { ::closesocket(Native(socket)); }

void Reset(TSocket socket) {
  const linger abort{1, 0};
  ::setsockopt(Native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
  Close(socket);
}

// Winsock waits on sockets only: the wake-up line is a connected pair on
// the loopback.
TWaker MakeWaker() {
  std::uint16_t port = 0;
  const TSocket listener = Listen(port);
  TSocket writer = None;
  try {
    writer = Connect(port);
  } catch (...) {
    Close(listener);
    throw;
  }
  const TSocket reader = Accept(listener);
  Close(listener);
  if (reader == None) {
    Close(writer);
    throw std::runtime_error("accept failed");
  }
  return {reader, writer};
}

void Wake(const TWaker& waker) {
  const char byte = 1;
  ::send(Native(waker.Write), &byte, 1, 0);
}

void CloseWaker(TWaker& waker) {
  Close(waker.Read);
  Close(waker.Write);
  waker = {};
}

int WaitReadable(TSocket socket, TSocket waker, int timeoutMs) {
  WSAPOLLFD fds[2] = {{Native(socket), POLLRDNORM, 0}, {Native(waker), POLLRDNORM, 0}};
  WSAPOLLFD* first = socket == None ? &fds[1] : &fds[0];
  const ULONG count = socket == None ? 1 : 2;
  const int ready = ::WSAPoll(first, count, timeoutMs);
  if (ready == SOCKET_ERROR) return 2;
  if (ready == 0) return 0;
  if (fds[1].revents) return 2;
  return 1;
}

}  // namespace TestSupport::LoopbackSocket
