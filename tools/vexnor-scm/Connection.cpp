/*
 * Moves bytes between a non-blocking socket and two buffers: input gathers until frames can be cut
 * from it, output waits until the socket takes it. Reading and writing end separately, so a peer
 * that has stopped sending can still be answered.
 */
#include "tools/vexnor-scm/Connection.h"

#include <sys/socket.h>

#include <cerrno>

namespace ScmTool {

TConnection::TReceived TConnection::Receive(std::size_t limit) {
  if (ReadEnded()) return TReceived::Ended;
  char buffer[4096];
  // The limit is tested before each read, so one read may pass it: with a limit of 5000 and 4096
  // bytes held, a full read leaves 8192.
  while (FIn.Buffered() < limit) {
    ssize_t got = ::recv(FSocket.Get(), buffer, sizeof buffer, 0);
    if (got > 0) {
      FIn.Append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TReceived::Drained;
    FReadEnded = true;
    return TReceived::Ended;
  }
  return TReceived::Full;
}

void TConnection::Send(const std::string& frame) {
  if (WriteEnded()) return;
  FOut += frame;
  Flush();
}

void TConnection::Flush() {
  while (!FOut.empty() && !WriteEnded()) {
    ssize_t sent = ::send(FSocket.Get(), FOut.data(), FOut.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      FOut.erase(0, static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // The peer is gone: what was meant for it cannot arrive.
    FWriteEnded = true;
    FOut.clear();
  }
}

void TConnection::ShutdownWrite() {
  if (Open()) ::shutdown(FSocket.Get(), SHUT_WR);
  FWriteEnded = true;
  FOut.clear();
}

void TConnection::Close() {
  FSocket.Reset();
  FOut.clear();
}

}  // namespace ScmTool
