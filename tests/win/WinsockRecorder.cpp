/*
 * Accepts loopback connections on one thread and serves each on another, recording request heads
 * and sending a fixed answer. AcceptLoop registers sockets and threads, Serve fills FRequests, and
 * WaitForRequests sleeps on FChanged until enough have come. FLock guards what these threads
 * share. Sockets stay in FOpen until the destructor has joined their threads.
 */
#include "tests/win/WinsockRecorder.h"

#include <stdexcept>

#include "platform/win/WinHeaders.h"

namespace TestSupport {

namespace {

// Content-Length must match the body's size: the connection stays open, so the client finds the
// end by it.
const char* const Answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";

}  // namespace

TWinsockRecorder::TWinsockRecorder() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one; getsockname then reads it back for FPort.
  address.sin_port = 0;
  int length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::closesocket(listener);
    throw std::runtime_error("bind/listen failed");
  }
  FListen = listener;
  FPort = ntohs(address.sin_port);
  // Started last, because AcceptLoop reads FListen at once.
  FAcceptor = std::thread([this] { AcceptLoop(); });
}

TWinsockRecorder::~TWinsockRecorder() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStopping = true;
    // Shutdown wakes threads blocked in recv but keeps the socket handles valid until they are
    // joined.
    for (std::uintptr_t s : FOpen) ::shutdown(static_cast<SOCKET>(s), SD_BOTH);
  }
  ::closesocket(static_cast<SOCKET>(FListen));
  // Joined first: after this FThreads and FOpen no longer grow, so they can be walked without the
  // lock.
  FAcceptor.join();
  for (std::thread& t : FThreads) t.join();
  for (std::uintptr_t s : FOpen) ::closesocket(static_cast<SOCKET>(s));
  ::WSACleanup();
}

std::string TWinsockRecorder::Url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + target;
}

void TWinsockRecorder::AcceptLoop() {
  for (;;) {
    SOCKET s = ::accept(static_cast<SOCKET>(FListen), nullptr, nullptr);
    if (s == INVALID_SOCKET) return;  // closed by the destructor
    std::lock_guard<std::mutex> lock(FLock);
    // A connection accepted just before the stop missed the destructor's shutdown pass, so it is
    // closed here and gets no thread.
    if (FStopping) {
      ::closesocket(s);
      return;
    }
    FOpen.push_back(s);
    FThreads.emplace_back([this, s] { Serve(s); });
  }
}

void TWinsockRecorder::Serve(std::uintptr_t socket) {
  const SOCKET s = static_cast<SOCKET>(socket);
  std::string pending;
  char buffer[4096];
  for (;;) {
    const int n = ::recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    // One recv may bring part of a head or several. For "GET / HTTP/1.1" plus the empty line, end
    // is 14 and 18 bytes are taken; the rest waits in pending.
    while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
      {
        std::lock_guard<std::mutex> lock(FLock);
        FRequests.push_back(pending.substr(0, end + 4));
      }
      FChanged.notify_all();
      pending.erase(0, end + 4);
      // Sent after recording, so a client holding its answer finds its request in Requests().
      if (::send(s, Answer, static_cast<int>(std::string(Answer).size()), 0) <= 0) return;
    }
  }
}

std::vector<std::string> TWinsockRecorder::Requests() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRequests;
}

bool TWinsockRecorder::WaitForRequests(std::size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock<std::mutex> lock(FLock);
  // The predicate also covers requests that came before the call, and spurious wakeups.
  return FChanged.wait_for(lock, deadline, [&] { return FRequests.size() >= count; });
}

}  // namespace TestSupport
