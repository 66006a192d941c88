#pragma once
// A real HTTP server for tests, on 127.0.0.1 at a port of its own (port 0),
// built for Linux and for Windows. It records every request head exactly as
// it came, with the connection it came on and when, and answers in one of
// two ways: a responder scripts the answer to each request (its bytes, a
// delay before it, a close after it), or a handler gets each connection
// whole, to read requests and send bytes as it likes, misbehaviour included.
//
// Each accepted connection is served on a thread of its own, so handlers of
// different connections may run at the same time. Every wait has a deadline;
// the destructor wakes every wait, ends every connection and joins the
// threads (a responder or handler blocked in code of its own must return
// first).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/Mutex.h"
#include "tests/support/LoopbackSocket.h"

namespace TestSupport {

struct TRecordedRequest {
  std::string Bytes;   // request line, headers and the empty line, exactly as received
  int Connection = 0;  // 0 for the first connection accepted, and so on
  std::chrono::steady_clock::time_point Received;
};

struct TScriptedResponse {
  std::string Bytes;                   // written as they stand
  bool Close = false;                  // close the connection after writing
  std::chrono::milliseconds Delay{0};  // wait before answering
};

class TLoopbackServer;

// One accepted connection, as a handler sees it, on the connection's thread.
class TServerConnection {
public:
  TServerConnection(TLoopbackServer& server, LoopbackSocket::TSocket socket, int index)
      : FServer(server), FSocket(socket), FIndex(index) {}

  int Index() const { return FIndex; }  // 0 for the first connection accepted
  // The next request head (up to and including its empty line), recorded;
  // nullopt when the peer closes (what it sent of a head is recorded), the
  // server stops or 10 s pass without one.
  std::optional<std::string> ReadRequest();
  // Sends all bytes; false when the peer has gone.
  bool Send(const std::string& bytes);
  // Waits (at most 10 s) until the peer closes the connection; true if it did.
  bool WaitForPeerClose();
  // Sleeps, unless the server stops first; false when it stopped.
  bool Pause(std::chrono::milliseconds time);

private:
  friend class TLoopbackServer;
  // ReadRequest's record, with its place among all requests the server had.
  std::optional<std::pair<TRecordedRequest, std::size_t>> NextRequest();
  // Waits until the socket is readable; false on stop or deadline.
  bool WaitReadable(std::chrono::steady_clock::time_point deadline);
  void PeerClosed();

  TLoopbackServer& FServer;
  LoopbackSocket::TSocket FSocket;
  int FIndex;
  std::string FPending;
};

class TLoopbackServer {
public:
  using THandler = std::function<void(TServerConnection&)>;
  // The answer to a request; `index` is its place among all requests (0 first).
  using TResponder = std::function<TScriptedResponse(const TRecordedRequest&, std::size_t index)>;

  // Every request is answered "200 OK" with the body "ok".
  TLoopbackServer();
  // Every request is answered as `responder` says, on connections kept open
  // until the peer closes them, an answer says Close or no request comes for
  // 10 s.
  explicit TLoopbackServer(TResponder responder);
  // Each connection is `handler`'s.
  explicit TLoopbackServer(THandler handler);
  ~TLoopbackServer();
  TLoopbackServer(const TLoopbackServer&) = delete;
  TLoopbackServer& operator=(const TLoopbackServer&) = delete;

  std::uint16_t Port() const { return FPort; }
  std::string Url(const std::string& target = "/") const;  // "http://127.0.0.1:<port><target>"

  // The requests received so far, in the order they were complete.
  std::vector<TRecordedRequest> Requests() const EXCLUDES(FLock);
  // The connection of each of them.
  std::vector<int> RequestConnections() const EXCLUDES(FLock);
  int ConnectionsAccepted() const { return FAccepted; }
  // Connections whose peer closed them while their handler waited.
  int PeerCloses() const { return FPeerCloses; }
  // Connections the server has closed, its handler having returned.
  int ConnectionsEnded() const { return FEnded; }

  // Waits until `condition` holds (checked again at each request, accepted
  // connection and close); false when `limit` passes first.
  bool WaitFor(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const EXCLUDES(FEventLock);
  // Waits until at least `count` requests have come; false when `limit` passes first.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // A handler answering each request of a connection with the next text of
  // `answers` (one sequence for all connections), keeping the connection
  // open; past the last text it closes the connection.
  static THandler Answers(std::vector<std::string> answers);
  // "200 OK" with `body` and its Content-Length.
  static TScriptedResponse Ok(const std::string& body);

private:
  friend class TServerConnection;
  static THandler Scripted(TResponder responder);
  void AcceptLoop() EXCLUDES(FLock);
  void Serve(LoopbackSocket::TSocket socket, int index) EXCLUDES(FLock);
  std::pair<TRecordedRequest, std::size_t> Record(std::string bytes, int connection) EXCLUDES(FLock);
  void Notify() const EXCLUDES(FEventLock);

  THandler FHandler;
  LoopbackSocket::TSocket FListener = LoopbackSocket::None;
  LoopbackSocket::TWaker FStop;  // woken by the destructor
  std::uint16_t FPort = 0;
  std::atomic<int> FAccepted{0};
  std::atomic<int> FPeerCloses{0};
  std::atomic<int> FEnded{0};
  // FEventLock guards nothing; it pairs with FChanged. It is taken before
  // FLock (a waited-for condition reads the requests), never after.
  mutable Platform::TMutex FEventLock;
  mutable std::condition_variable FChanged;
  mutable Platform::TMutex FLock;
  std::vector<TRecordedRequest> FRequests GUARDED_BY(FLock);
  bool FStopping GUARDED_BY(FLock) = false;
  std::vector<LoopbackSocket::TSocket> FOpen GUARDED_BY(FLock);  // connections being served
  std::vector<std::thread> FServing GUARDED_BY(FLock);
  std::thread FAcceptor;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
std::uint16_t UnusedPort();

}  // namespace TestSupport
