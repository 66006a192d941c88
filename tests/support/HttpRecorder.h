#pragma once
// A real loopback HTTP server for tests: listens on 127.0.0.1 at a port of
// its own, records every request's exact bytes (with the connection it came
// on and when), and answers each with bytes the test scripts.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

struct TRecordedRequest {
  std::string Bytes;     // request line, headers and the empty line, exactly as received
  int Connection = 0;    // 1 for the first accepted connection, and so on
  std::chrono::steady_clock::time_point Received;
};

struct TScriptedResponse {
  std::string Bytes;                          // written as they stand
  bool Close = false;                         // close the connection after writing
  std::chrono::milliseconds Delay{0};         // wait before answering
};

class THttpRecorder {
public:
  using TResponder = std::function<TScriptedResponse(const TRecordedRequest&, std::size_t index)>;

  // Without a responder every request gets "200 OK" with the body "ok".
  explicit THttpRecorder(TResponder responder = {});
  ~THttpRecorder();
  THttpRecorder(const THttpRecorder&) = delete;
  THttpRecorder& operator=(const THttpRecorder&) = delete;

  std::uint16_t Port() const { return FPort; }
  std::string Url(const std::string& target) const;  // "http://127.0.0.1:<port><target>"

  std::vector<TRecordedRequest> Requests() const;
  // Waits until at least `count` requests have come; false when the deadline passes.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;

  static TScriptedResponse Ok(const std::string& body, bool close = false);

private:
  void AcceptLoop();
  void Serve(int fd, int connection);

  TResponder FResponder;
  int FListen = -1;
  std::uint16_t FPort = 0;
  bool FStopping = false;
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  std::vector<TRecordedRequest> FRequests;
  std::vector<int> FOpen;
  std::vector<std::thread> FThreads;
  std::thread FAcceptor;
};

}  // namespace TestSupport
