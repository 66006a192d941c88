/*
 * Serves loopback connections, each on its own thread: AcceptLoop starts Serve, which runs the
 * handler on a TServerConnection and closes the socket once it returns. A responder is wrapped
 * into a handler, so both kinds of server take the same path. Request heads go through Record,
 * which stores them under FLock, and Notify then wakes tests blocked in WaitFor. Waits for input
 * also watch the FStop waker, while blocked sends are ended by shutting down the sockets in FOpen;
 * the destructor does both before joining.
 */
#include "tests/support/LoopbackServer.h"

#include <algorithm>
#include <memory>

namespace TestSupport {

namespace {

namespace Socket = LoopbackSocket;

constexpr std::chrono::seconds HandlerWaitLimit(10);
const std::string HeadEnd = "\r\n\r\n";

}  // namespace

std::uint16_t UnusedPort() {
  std::uint16_t port = 0;
  Socket::Close(Socket::Listen(port));
  return port;
}

bool TServerConnection::WaitReadable(std::chrono::steady_clock::time_point deadline) {
  // The time left is cut to whole milliseconds, so 0.4 ms counts as passed. The check also keeps
  // out negative values, which AcceptLoop uses to wait without a limit.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  return Socket::WaitReadable(FSocket, FServer.FStop.Read, static_cast<int>(left.count())) == 1;
}

void TServerConnection::PeerClosed() {
  FServer.FPeerCloses++;
  FServer.Notify();
}

std::optional<std::pair<TRecordedRequest, std::size_t>> TServerConnection::NextRequest() {
  // One deadline for the whole head: a peer sending it byte by byte does not extend the wait.
  auto deadline = std::chrono::steady_clock::now() + HandlerWaitLimit;
  while (true) {
    // Looked for before waiting, since an earlier read may have brought this head too, and then
    // the socket need not become readable again.
    std::size_t end = FPending.find(HeadEnd);
    if (end != std::string::npos) {
      std::string head = FPending.substr(0, end + HeadEnd.size());
      FPending.erase(0, end + HeadEnd.size());
      return FServer.Record(std::move(head), FIndex);
    }
    if (!WaitReadable(deadline)) return std::nullopt;
    char buffer[4096];
    const long n = Socket::Receive(FSocket, buffer, sizeof buffer);
    if (n <= 0) {
      if (!FPending.empty()) FServer.Record(std::move(FPending), FIndex);
      // A moved-from string has unspecified contents, so it is emptied in case the handler asks
      // for another request.
      FPending.clear();
      PeerClosed();
      return std::nullopt;
    }
    FPending.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> TServerConnection::ReadRequest() {
  auto request = NextRequest();
  if (!request) return std::nullopt;
  return std::move(request->first.Bytes);
}

bool TServerConnection::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // May take only part of the bytes. The stop waker is not watched here; a send blocked on a
    // peer that does not read ends when the destructor shuts the socket down.
    const long n = Socket::Send(FSocket, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool TServerConnection::WaitForPeerClose() {
  auto deadline = std::chrono::steady_clock::now() + HandlerWaitLimit;
  while (WaitReadable(deadline)) {
    char buffer[4096];
    const long n = Socket::Receive(FSocket, buffer, sizeof buffer);
    if (n <= 0) {
      PeerClosed();
      return true;
    }
    // Kept, so that a later ReadRequest still finds what came during this wait.
    FPending.append(buffer, static_cast<std::size_t>(n));
  }
  return false;
}

bool TServerConnection::Pause(std::chrono::milliseconds time) {
  // With no socket to watch, only the stop can end the wait early; 0 means the time ran out.
  return Socket::WaitReadable(Socket::None, FServer.FStop.Read, static_cast<int>(time.count())) == 0;
}

// A lambda with these two parameters fits TResponder but not THandler, which selects the responder
// constructor.
TLoopbackServer::TLoopbackServer() : TLoopbackServer([](const TRecordedRequest&, std::size_t) { return Ok("ok"); }) {}

TLoopbackServer::TLoopbackServer(TResponder responder) : TLoopbackServer(Scripted(std::move(responder))) {}

TLoopbackServer::TLoopbackServer(THandler handler) : FHandler(std::move(handler)) {
  FListener = Socket::Listen(FPort);
  FStop = Socket::MakeWaker();
  // Started last, as the thread uses the listener and the waker at once.
  FAcceptor = std::thread([this] { AcceptLoop(); });
}

TLoopbackServer::~TLoopbackServer() {
  {
    Platform::TMutexLock lock(FLock);
    FStopping = true;
    // Flag and shutdowns share one lock, so a connection is either in FOpen and shut down here or
    // refused by AcceptLoop.
    for (Socket::TSocket socket : FOpen) Socket::Shutdown(socket);
  }
  Socket::Wake(FStop);
  FAcceptor.join();
  std::vector<std::thread> serving;
  {
    Platform::TMutexLock lock(FLock);
    // Moved out so that the joins run without FLock, which Serve needs to finish.
    serving.swap(FServing);
  }
  for (auto& thread : serving) thread.join();
  Socket::Close(FListener);
  Socket::CloseWaker(FStop);
}

TLoopbackServer::THandler TLoopbackServer::Scripted(TResponder responder) {
  return [responder = std::move(responder)](TServerConnection& connection) {
    while (auto request = connection.NextRequest()) {
      const TScriptedResponse response = responder(request->first, request->second);
      if (response.Delay.count() > 0 && !connection.Pause(response.Delay)) return;
      if (!connection.Send(response.Bytes) || response.Close) return;
    }
  };
}

// The script is held by shared pointer, so copies of the handler and all connections advance one
// position. With two answers, Next goes 0, 1, 2; the third request, on whichever connection, finds
// 2 >= 2 and its connection is closed unanswered.
TLoopbackServer::THandler TLoopbackServer::Answers(std::vector<std::string> answers) {
  struct TScript {
    Platform::TMutex Lock;
    std::vector<std::string> Answers;
    std::size_t Next GUARDED_BY(Lock) = 0;
  };
  auto script = std::make_shared<TScript>();
  script->Answers = std::move(answers);
  return [script](TServerConnection& connection) {
    while (connection.ReadRequest()) {
      std::string answer;
      {
        Platform::TMutexLock lock(script->Lock);
        if (script->Next >= script->Answers.size()) return;
        answer = script->Answers[script->Next++];
      }
      if (!connection.Send(answer)) return;
    }
  };
}

TScriptedResponse TLoopbackServer::Ok(const std::string& body) {
  TScriptedResponse response;
  response.Bytes = "HTTP/1.1 200 OK\r\nContent-Length: ";
  response.Bytes += std::to_string(body.size());
  response.Bytes += "\r\n\r\n";
  response.Bytes += body;
  return response;
}

std::string TLoopbackServer::Url(const std::string& target) const {
  std::string url = "http://127.0.0.1:";
  url += std::to_string(FPort);
  url += target;
  return url;
}

void TLoopbackServer::AcceptLoop() {
  while (Socket::WaitReadable(FListener, FStop.Read, -1) == 1) {
    const Socket::TSocket socket = Socket::Accept(FListener);
    if (socket == Socket::None) continue;
    {
      Platform::TMutexLock lock(FLock);
      if (FStopping) {
        Socket::Close(socket);
        return;
      }
      FOpen.push_back(socket);
      // The index is the count before the increment: the first connection gets 0 and FAccepted
      // becomes 1.
      FServing.emplace_back([this, socket, index = FAccepted++] { Serve(socket, index); });
    }
    Notify();
  }
}

void TLoopbackServer::Serve(Socket::TSocket socket, int index) {
  {
    TServerConnection connection(*this, socket, index);
    FHandler(connection);
  }
  {
    Platform::TMutexLock lock(FLock);
    // Removed before the close, so that the destructor cannot shut down a socket value already
    // reused for another connection.
    FOpen.erase(std::remove(FOpen.begin(), FOpen.end(), socket), FOpen.end());
  }
  Socket::Close(socket);
  // Counted after the close, so a test that sees the count knows the socket is closed.
  FEnded++;
  Notify();
}

std::pair<TRecordedRequest, std::size_t> TLoopbackServer::Record(std::string bytes, int connection) {
  std::pair<TRecordedRequest, std::size_t> recorded;
  recorded.first = {std::move(bytes), connection, std::chrono::steady_clock::now()};
  {
    Platform::TMutexLock lock(FLock);
    // Index and insertion share one lock, so each index matches the request's place in Requests().
    recorded.second = FRequests.size();
    FRequests.push_back(recorded.first);
  }
  Notify();
  return recorded;
}

void TLoopbackServer::Notify() const {
  // The state changes outside FEventLock, so without this lock a change falling between a waiter's
  // check and its sleep would go unnoticed. Callers must have released FLock first, to keep the
  // lock order.
  Platform::TMutexLock lock(FEventLock);
  FChanged.notify_all();
}

std::vector<TRecordedRequest> TLoopbackServer::Requests() const {
  Platform::TMutexLock lock(FLock);
  return FRequests;
}

std::vector<int> TLoopbackServer::RequestConnections() const {
  Platform::TMutexLock lock(FLock);
  std::vector<int> connections;
  for (const auto& request : FRequests) connections.push_back(request.Connection);
  return connections;
}

bool TLoopbackServer::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Platform::TMutexLock lock(FEventLock);
  // The condition runs with FEventLock held: it may read Requests(), but must not call WaitFor
  // itself.
  while (!condition()) {
    // Checked one last time, as the condition may have come true just as the limit passed.
    if (lock.WaitUntil(FChanged, deadline) == std::cv_status::timeout) return condition();
  }
  return true;
}

bool TLoopbackServer::WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  return WaitFor([&] { return Requests().size() >= count; }, limit);
}

}  // namespace TestSupport
