#pragma once
// A raw TCP server on 127.0.0.1, port 0, for the HTTP client's tests. One
// thread accepts connections one at a time and runs the test's handler on
// each; the handler reads requests and answers with scripted bytes. Every byte
// received is recorded. Every wait has a deadline, and the destructor stops
// the thread even while a handler is waiting.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"

namespace TestSupport {

class TLoopbackServer;

// One accepted connection, as the handler sees it.
class TServerConnection {
public:
  TServerConnection(TLoopbackServer& server, LoopbackSocket::TSocket fd, int index)
      : FServer(server), FFd(fd), FIndex(index) {}

  int Index() const { return FIndex; }  // 0 for the first connection accepted
  // The next request head (up to and including its empty line), or nullopt
  // when the peer closes, the server stops or 10 s pass.
  std::optional<std::string> ReadRequest();
  // Sends all bytes; false when the peer has gone.
  bool Send(const std::string& bytes);
  // Waits (at most 10 s) until the peer closes the connection; true if it did.
  bool WaitForPeerClose();
  // Sleeps, unless the server stops first; false when it stopped.
  bool Pause(std::chrono::milliseconds time);

private:
  // Waits until the socket is readable; false on stop or deadline.
  bool WaitReadable(std::chrono::steady_clock::time_point deadline);

  TLoopbackServer& FServer;
  LoopbackSocket::TSocket FFd;
  int FIndex;
  std::string FPending;
};

class TLoopbackServer {
public:
  using THandler = std::function<void(TServerConnection&)>;

  explicit TLoopbackServer(THandler handler);
  ~TLoopbackServer();
  TLoopbackServer(const TLoopbackServer&) = delete;
  TLoopbackServer& operator=(const TLoopbackServer&) = delete;

  int Port() const { return FPort; }
  std::string Url(const std::string& target = "/") const;

  // The request heads received so far, in order, and the connection of each.
  std::vector<std::string> Requests() const;
  std::vector<int> RequestConnections() const;
  int ConnectionsAccepted() const { return FAccepted; }
  // Connections whose peer closed them while their handler waited.
  int PeerCloses() const { return FPeerCloses; }

  // Waits until `condition` holds, failing the test after `limit`.
  bool WaitFor(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

  // A handler answering each request of a connection with the next text of
  // `answers` (shared across connections), keeping the connection open.
  static THandler Answers(std::vector<std::string> answers);

private:
  friend class TServerConnection;
  void Run();
  void Record(const std::string& request, int connection);
  void Notify();

  THandler FHandler;
  LoopbackSocket::TSocket FListenFd = LoopbackSocket::None;
  LoopbackSocket::TWaker FStop;  // woken by the destructor
  int FPort = 0;
  std::atomic<int> FAccepted{0};
  std::atomic<int> FPeerCloses{0};
  mutable std::mutex FEventLock;  // guards nothing; pairs with FChanged
  mutable std::condition_variable FChanged;
  mutable std::mutex FLock;
  std::vector<std::string> FRequests;
  std::vector<int> FRequestConnections;
  std::thread FThread;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int UnusedPort();

}  // namespace TestSupport
