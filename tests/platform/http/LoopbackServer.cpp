#include "tests/platform/http/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

namespace TestSupport {

namespace {

constexpr std::chrono::seconds HandlerWaitLimit(10);

int ListenOnLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

int UnusedPort() {
  int port = 0;
  int fd = ListenOnLoopback(port);
  ::close(fd);
  return port;
}

bool TServerConnection::WaitReadable(std::chrono::steady_clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{FFd, POLLIN, 0}, {FServer.FStopPipe[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents) return false;
    return true;
  }
}

std::optional<std::string> TServerConnection::ReadRequest() {
  auto deadline = std::chrono::steady_clock::now() + HandlerWaitLimit;
  while (true) {
    std::size_t end = FPending.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string request = FPending.substr(0, end + 4);
      FPending.erase(0, end + 4);
      FServer.Record(request, FIndex);
      return request;
    }
    if (!WaitReadable(deadline)) return std::nullopt;
    char buffer[4096];
    ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (!FPending.empty()) FServer.Record(FPending, FIndex);
      FServer.FPeerCloses++;
      FServer.Notify();
      return std::nullopt;
    }
    FPending.append(buffer, static_cast<std::size_t>(n));
  }
}

bool TServerConnection::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(FFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool TServerConnection::WaitForPeerClose() {
  auto deadline = std::chrono::steady_clock::now() + HandlerWaitLimit;
  while (WaitReadable(deadline)) {
    char buffer[4096];
    ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      FServer.FPeerCloses++;
      FServer.Notify();
      return true;
    }
    FPending.append(buffer, static_cast<std::size_t>(n));
  }
  return false;
}

bool TServerConnection::Pause(std::chrono::milliseconds time) {
  pollfd stop{FServer.FStopPipe[0], POLLIN, 0};
  return ::poll(&stop, 1, static_cast<int>(time.count())) == 0;
}

TLoopbackServer::TLoopbackServer(THandler handler) : FHandler(std::move(handler)) {
  FListenFd = ListenOnLoopback(FPort);
  if (::pipe2(FStopPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  FThread = std::thread([this] { Run(); });
}

TLoopbackServer::~TLoopbackServer() {
  char byte = 1;
  (void)!::write(FStopPipe[1], &byte, 1);
  FThread.join();
  ::close(FListenFd);
  ::close(FStopPipe[0]);
  ::close(FStopPipe[1]);
}

std::string TLoopbackServer::Url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + target;
}

void TLoopbackServer::Run() {
  while (true) {
    pollfd fds[2] = {{FListenFd, POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[1].revents) return;
    int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    TServerConnection connection(*this, fd, FAccepted++);
    Notify();
    FHandler(connection);
    ::close(fd);
    Notify();
  }
}

void TLoopbackServer::Record(const std::string& request, int connection) {
  std::unique_lock<std::mutex> lock(FLock);
  FRequests.push_back(request);
  FRequestConnections.push_back(connection);
  lock.unlock();
  Notify();
}

void TLoopbackServer::Notify() {
  std::lock_guard<std::mutex> lock(FEventLock);
  FChanged.notify_all();
}

std::vector<std::string> TLoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRequests;
}

std::vector<int> TLoopbackServer::RequestConnections() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRequestConnections;
}

bool TLoopbackServer::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(FEventLock);
  return FChanged.wait_for(lock, limit, condition);
}

TLoopbackServer::THandler TLoopbackServer::Answers(std::vector<std::string> answers) {
  auto shared = std::make_shared<std::vector<std::string>>(std::move(answers));
  auto next = std::make_shared<std::size_t>(0);
  return [shared, next](TServerConnection& connection) {
    while (connection.ReadRequest()) {
      if (*next >= shared->size()) return;
      if (!connection.Send((*shared)[(*next)++])) return;
    }
  };
}

}  // namespace TestSupport
