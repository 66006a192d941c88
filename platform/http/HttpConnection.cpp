// The client's sockets, on Boost.Asio. Resolving, connecting and whatever of
// a send the socket cannot take at once are started asynchronously and the
// io_context is run until they complete or their deadline passes; a read
// tries the socket first and waits for it in one poll up to the same
// deadline. So no wait lasts longer than its bound, and a request and its
// small answer cost a send, a wait and a read.
#include "platform/http/HttpConnection.h"

#include <algorithm>
#include <functional>
#include <utility>

#include <optional>
#include <system_error>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "platform/http/HttpErrors.h"
#include "platform/http/SocketErrors.h"

namespace Http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using TSteady = std::chrono::steady_clock;

namespace {

constexpr int HostNotFoundCode = 11001;
// The longest single wait for a socket (the loop waits again up to the deadline).
constexpr std::chrono::milliseconds::rep MaxWaitMs = 60 * 60 * 1000;

[[noreturn]] void ThrowSocketError(int code) { throw EHttpSocketError(code, SocketErrors::Text(code) + "."); }

[[noreturn]] void ThrowTimedOut() { ThrowSocketError(SocketErrors::TimedOut()); }

[[noreturn]] void ThrowFor(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) ThrowSocketError(ec.value());
  if (ec == asio::error::eof) throw EHttpConnectionClosed();
  throw EHttpSocketError(ec.value(), ec.message() + ".");
}

}  // namespace

struct THttpConnection::TImpl {
  explicit TImpl(const THttpLimits& limits) : Limits(limits), ReadWait(limits.ReadWaitTimeout), Socket(Io) {}

  THttpLimits Limits;
  std::chrono::milliseconds ReadWait;
  asio::io_context Io;
  tcp::socket Socket;
  TSteady::time_point ResponseDeadline = TSteady::time_point::max();
  // A request was sent and nothing of its answer read yet: the first read
  // waits for it rather than try the socket, which would find it empty.
  bool AwaitingAnswer = false;

  // Runs the io_context until `done` or `deadline`; on the deadline, cancels
  // the pending operation and lets its handler finish. True when done.
  bool RunUntil(const bool& done, TSteady::time_point deadline, const std::function<void()>& cancel) {
    Io.restart();
    while (!done) {
      auto now = TSteady::now();
      if (now >= deadline) break;
      Io.run_one_for(deadline - now);
    }
    if (done) return true;
    cancel();
    Io.restart();
    while (!done) Io.run_one();
    return false;
  }

  TSteady::time_point WaitDeadline() const {
    auto now = TSteady::now();
    auto wait = ReadWait.count() > 0 ? now + ReadWait : TSteady::time_point::max();
    return std::min(wait, ResponseDeadline);
  }

  // Waits until the socket can be read (data, the peer's close or a
  // failure), in one system call; at the deadline the socket is closed and
  // the wait fails as timed out.
  void WaitReadable(TSteady::time_point deadline) {
    const auto handle = static_cast<std::uintptr_t>(Socket.native_handle());
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TSteady::now());
      if (left.count() <= 0) {
        CloseSocket();
        ThrowTimedOut();
      }
      const int wait = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), MaxWaitMs));
      const int ready = SocketErrors::ReadableWithin(handle, wait);
      if (ready > 0) return;
      if (ready < 0) {
        // Only a socket that is no longer open fails the check.
        CloseSocket();
        ThrowFor(asio::error::bad_descriptor);
      }
    }
  }

  void CloseSocket() {
    boost::system::error_code ignored;
    if (Socket.is_open()) {
      Socket.shutdown(tcp::socket::shutdown_both, ignored);
      Socket.close(ignored);
    }
  }
};

THttpConnection::THttpConnection(const THttpLimits& limits) : FImpl(std::make_unique<TImpl>(limits)) {}

THttpConnection::~THttpConnection() { FImpl->CloseSocket(); }

void THttpConnection::SetReadWaitTimeout(std::chrono::milliseconds timeout) { FImpl->ReadWait = timeout; }

bool THttpConnection::IsOpen() const { return FImpl->Socket.is_open(); }

void THttpConnection::Close() { FImpl->CloseSocket(); }

void THttpConnection::Open(const std::string& host, int port) {
  TImpl& d = *FImpl;
  d.CloseSocket();
  auto deadline = TSteady::now() + d.Limits.ConnectTimeout;

  tcp::resolver resolver(d.Io);
  bool resolved = false;
  boost::system::error_code resolveError;
  tcp::resolver::results_type endpoints;
  resolver.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                         [&](const boost::system::error_code& ec, tcp::resolver::results_type results) {
                           resolveError = ec;
                           endpoints = std::move(results);
                           resolved = true;
                         });
  if (!d.RunUntil(resolved, deadline, [&] { resolver.cancel(); })) ThrowTimedOut();
  if (resolveError || endpoints.empty()) {
    if (resolveError.category() == boost::system::system_category() && resolveError.value() != 0) {
      ThrowSocketError(resolveError.value());
    }
    throw EHttpSocketError(HostNotFoundCode, "Host not found.");
  }

  bool connected = false;
  boost::system::error_code connectError;
  asio::async_connect(d.Socket, endpoints, [&](const boost::system::error_code& ec, const tcp::endpoint&) {
    connectError = ec;
    connected = true;
  });
  if (!d.RunUntil(connected, deadline, [&] { d.CloseSocket(); })) {
    d.CloseSocket();
    ThrowTimedOut();
  }
  if (connectError) {
    d.CloseSocket();
    ThrowFor(connectError);
  }
  boost::system::error_code ignored;
  d.Socket.set_option(tcp::no_delay(true), ignored);
  // Sends and reads try the socket first and wait only when it would block.
  d.Socket.non_blocking(true, ignored);
  d.AwaitingAnswer = false;
}

bool THttpConnection::IsAlive() {
  TImpl& d = *FImpl;
  if (!d.Socket.is_open()) return false;
  const int ready = SocketErrors::ReadableNow(static_cast<std::uintptr_t>(d.Socket.native_handle()));
  if (ready < 0) return false;
  if (ready == 0) return true;
  // Readable on an idle connection: the peer has closed it, reset it, or sent
  // bytes that belong to no request of ours. None of these can be used.
  return false;
}

void THttpConnection::StartResponse() { FImpl->ResponseDeadline = TSteady::now() + FImpl->Limits.ResponseTimeout; }

// A request fits the socket's send buffer, so it normally goes at once; what
// the socket does not take then is sent as it makes room, within the wait's
// deadline.
void THttpConnection::Send(const std::string& bytes) {
  TImpl& d = *FImpl;
  boost::system::error_code sendError;
  std::size_t done = d.Socket.write_some(asio::buffer(bytes), sendError);
  if (sendError == asio::error::would_block) {
    done = 0;
  } else if (sendError) {
    ThrowFor(sendError);
  }
  d.AwaitingAnswer = true;
  if (done == bytes.size()) return;
  bool sent = false;
  asio::async_write(d.Socket, asio::buffer(bytes.data() + done, bytes.size() - done),
                    [&](const boost::system::error_code& ec, std::size_t) {
                      sendError = ec;
                      sent = true;
                    });
  if (!d.RunUntil(sent, d.WaitDeadline(), [&] { d.CloseSocket(); })) ThrowTimedOut();
  if (sendError) ThrowFor(sendError);
}

// Reads what the socket holds; when it holds nothing yet (and always for the
// first read of an answer), waits until it is readable, within the wait's
// deadline.
std::size_t THttpConnection::ReadSome(char* data, std::size_t size) {
  TImpl& d = *FImpl;
  const auto deadline = d.WaitDeadline();
  bool wait = d.AwaitingAnswer;
  d.AwaitingAnswer = false;
  for (;;) {
    if (wait) d.WaitReadable(deadline);
    boost::system::error_code readError;
    std::size_t count = d.Socket.read_some(asio::buffer(data, size), readError);
    if (!readError) return count;
    if (readError == asio::error::eof) return 0;
    if (readError != asio::error::would_block) ThrowFor(readError);
    wait = true;
  }
}

}  // namespace Http
