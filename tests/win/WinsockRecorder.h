#pragma once
// TWinsockRecorder: a loopback HTTP server on Winsock for the Windows tests.
// It listens on 127.0.0.1 at a port of its own, records every request head's
// exact bytes (up to and including the empty line) and answers each with
// "200 OK" and the body "ok", keeping the connection open. Each connection
// is served on a thread of its own; the destructor closes everything and
// joins the threads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

class TWinsockRecorder {
public:
  TWinsockRecorder();
  ~TWinsockRecorder();
  TWinsockRecorder(const TWinsockRecorder&) = delete;
  TWinsockRecorder& operator=(const TWinsockRecorder&) = delete;

  std::uint16_t Port() const { return FPort; }
  std::string Url(const std::string& target) const;  // "http://127.0.0.1:<port><target>"

  std::vector<std::string> Requests() const;
  // Waits until at least `count` requests have come; false when the deadline passes.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds deadline) const;

private:
  void AcceptLoop();
  void Serve(std::uintptr_t socket);

  std::uintptr_t FListen;
  std::uint16_t FPort = 0;
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  bool FStopping = false;
  std::vector<std::string> FRequests;
  std::vector<std::uintptr_t> FOpen;
  std::vector<std::thread> FThreads;
  std::thread FAcceptor;
};

}  // namespace TestSupport
