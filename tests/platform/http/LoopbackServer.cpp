#include "LoopbackServer.h"

#include <memory>
#include <stdexcept>

#include "LoopbackSocket.h"

namespace TestSupport {

namespace {

namespace Socket = LoopbackSocket;

constexpr std::chrono::seconds HandlerWaitLimit(10);

}  // namespace

int UnusedPort() {
  int port = 0;
  Socket::Close(Socket::Listen(port));
  return port;
}

bool TServerConnection::WaitReadable(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  return Socket::WaitReadable(FFd, FServer.FStop.Read, static_cast<int>(left.count())) == 1;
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
    const long n = Socket::Receive(FFd, buffer, sizeof buffer);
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
    const long n = Socket::Send(FFd, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool TServerConnection::WaitForPeerClose() {
  auto deadline = std::chrono::steady_clock::now() + HandlerWaitLimit;
  while (WaitReadable(deadline)) {
    char buffer[4096];
    const long n = Socket::Receive(FFd, buffer, sizeof buffer);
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
  return Socket::WaitReadable(Socket::None, FServer.FStop.Read, static_cast<int>(time.count())) == 0;
}

TLoopbackServer::TLoopbackServer(THandler handler) : FHandler(std::move(handler)) {
  FListenFd = Socket::Listen(FPort);
  FStop = Socket::MakeWaker();
  FThread = std::thread([this] { Run(); });
}

TLoopbackServer::~TLoopbackServer() {
  Socket::Wake(FStop);
  FThread.join();
  Socket::Close(FListenFd);
  Socket::CloseWaker(FStop);
}

std::string TLoopbackServer::Url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + target;
}

void TLoopbackServer::Run() {
  while (true) {
    if (Socket::WaitReadable(FListenFd, FStop.Read, -1) != 1) return;
    const Socket::TSocket fd = Socket::Accept(FListenFd);
    if (fd == Socket::None) continue;
    TServerConnection connection(*this, fd, FAccepted++);
    Notify();
    FHandler(connection);
    Socket::Close(fd);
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
