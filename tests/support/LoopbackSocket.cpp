#include "tests/support/LoopbackSocket.h"

// The calls below are the same on both systems; only their headers and two
// types differ.
#ifdef _WIN32
#include "platform/win/WinHeaders.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <stdexcept>

namespace TestSupport::LoopbackSocket {

namespace {

#ifdef _WIN32
using TNative = SOCKET;
using TLength = int;
#else
using TNative = int;
using TLength = socklen_t;
#endif

enum class TEnd { Listening, Connected };

// A TCP socket on 127.0.0.1: listening at a port of its own, stored in
// `port`, or connected to `port`.
TSocket Open(TEnd end, std::uint16_t& port) {
  const TSocket socket = NewStream();
  const TNative native = static_cast<TNative>(socket);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(end == TEnd::Listening ? 0 : port);
  auto* name = reinterpret_cast<sockaddr*>(&address);
  TLength length = sizeof address;
  if (end == TEnd::Connected ? ::connect(native, name, length) != 0
                             : ::bind(native, name, length) != 0 || ::listen(native, 64) != 0 ||
                                   ::getsockname(native, name, &length) != 0) {
    Close(socket);
    throw std::runtime_error(end == TEnd::Connected ? "connect failed" : "bind/listen failed");
  }
  port = ntohs(address.sin_port);
  return socket;
}

}  // namespace

TSocket Listen(std::uint16_t& port) { return Open(TEnd::Listening, port); }

TSocket Connect(std::uint16_t port) { return Open(TEnd::Connected, port); }

}  // namespace TestSupport::LoopbackSocket
