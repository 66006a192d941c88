/*
 * Runs an HTTP server on blocking sockets: an accept thread gives each connection a thread, which
 * cuts the incoming bytes into request heads, records each and sends back what the responder
 * returns. One mutex guards the recorded requests, the open sockets, the thread list and the stop
 * flag. Threads blocked in accept or recv are released by shutting their sockets down, so the
 * destructor does that before it joins them.
 */
#include "tests/support/HttpRecorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace TestSupport {

THttpRecorder::THttpRecorder(TResponder responder) : FResponder(std::move(responder)) {
  if (!FResponder) FResponder = [](const TRecordedRequest&, std::size_t) { return Ok("ok"); };
  FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname reads back below.
  address.sin_port = 0;
  if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(FListen, 64) != 0)
    throw std::runtime_error("cannot listen on loopback");
  socklen_t length = sizeof address;
  ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
  FPort = ntohs(address.sin_port);
  FAcceptor = std::thread([this] { AcceptLoop(); });
}

THttpRecorder::~THttpRecorder() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStopping = true;
    // Done under the same lock as the flag: a connection is either in FOpen already and shut down
    // here, or AcceptLoop sees FStopping and closes it.
    for (int fd : FOpen) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(FListen, SHUT_RDWR);
  FAcceptor.join();
  // Only the acceptor adds threads, so the list is final once it has been joined. FLock must not
  // be held here, because Serve takes it before it ends.
  for (auto& t : FThreads) t.join();
  ::close(FListen);
}

std::string THttpRecorder::Url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + target;
}

TScriptedResponse THttpRecorder::Ok(const std::string& body, bool close) {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, close, {}};
}

std::vector<TRecordedRequest> THttpRecorder::Requests() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRequests;
}

bool THttpRecorder::WaitForRequests(std::size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock<std::mutex> lock(FLock);
  return FChanged.wait_for(lock, deadline, [&] { return FRequests.size() >= count; });
}

void THttpRecorder::AcceptLoop() {
  int connections = 0;
  for (;;) {
    int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard<std::mutex> lock(FLock);
    if (fd < 0 || FStopping) {
      if (fd >= 0) ::close(fd);
      return;
    }
    FOpen.push_back(fd);
    int connection = ++connections;
    FThreads.emplace_back([this, fd, connection] { Serve(fd, connection); });
  }
}

void THttpRecorder::Serve(int fd, int connection) {
  std::string pending;
  char buffer[4096];
  bool open = true;
  while (open) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while (open && (end = pending.find("\r\n\r\n")) != std::string::npos) {
      // The four bytes of the empty line stay with the head: in "GET / HTTP/1.1\r\n\r\n" the match
      // is at 14 and the head is 18 bytes.
      TRecordedRequest request{pending.substr(0, end + 4), connection, std::chrono::steady_clock::now()};
      pending.erase(0, end + 4);
      std::size_t index;
      {
        std::lock_guard<std::mutex> lock(FLock);
        index = FRequests.size();
        FRequests.push_back(request);
      }
      FChanged.notify_all();
      // Called without FLock, so a slow responder holds up no other connection; responders of
      // different connections may run at the same time.
      TScriptedResponse response = FResponder(request, index);
      if (response.Delay.count() > 0) std::this_thread::sleep_for(response.Delay);
      std::size_t sent = 0;
      while (sent < response.Bytes.size()) {
        ssize_t w = ::send(fd, response.Bytes.data() + sent, response.Bytes.size() - sent, MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += static_cast<std::size_t>(w);
      }
      if (response.Close) open = false;
    }
  }
  std::lock_guard<std::mutex> lock(FLock);
  // Taken off the list before the close, so that the destructor cannot shut down a descriptor
  // number the system has since given to something else.
  FOpen.erase(std::remove(FOpen.begin(), FOpen.end(), fd), FOpen.end());
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace TestSupport
