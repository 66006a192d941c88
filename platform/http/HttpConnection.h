#pragma once
// One plain TCP connection of the HTTP client, with a deadline on every wait:
// resolving and connecting share THttpLimits::ConnectTimeout; each send and
// each read waits at most ReadWaitTimeout, and no longer than the deadline of
// the response in progress (StartResponse). Network failures and timeouts are
// thrown as EHttpSocketError with the system's errno and its text; a name that
// cannot be resolved gives code 11001, "Host not found.".
// Used by one thread; the socket is closed by Close or the destructor.

#include <chrono>
#include <memory>
#include <string>

#include "platform/http/HttpLimits.h"
#include "platform/http/ResponseReader.h"

namespace Http {

class THttpConnection : public TByteSource {
public:
  explicit THttpConnection(const THttpLimits& limits);
  ~THttpConnection() override;
  THttpConnection(const THttpConnection&) = delete;
  THttpConnection& operator=(const THttpConnection&) = delete;

  // Closes any open socket, then resolves `host` and connects to `port`.
  void Open(const std::string& host, int port);
  void Close();
  bool IsOpen() const;

  // Whether an open connection can carry another request, looked at without
  // waiting: a connection the peer has closed, or one with bytes nobody asked
  // for, is not.
  bool IsAlive();

  // Sets the deadline for the whole of the coming response.
  void StartResponse();
  // Sends all of `bytes`.
  void Send(const std::string& bytes);
  std::size_t ReadSome(char* data, std::size_t size) override;

  // The per-wait limit in use (the client's ReadTimeout may shorten it).
  void SetReadWaitTimeout(std::chrono::milliseconds timeout);

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace Http
