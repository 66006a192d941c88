#pragma once
// Reads one HTTP/1.x response from a byte source: the status line and headers
// (interim "100 Continue" answers skipped; any other 1xx is the answer), then,
// on request, the body as the message frames it (Content-Length, chunked, or
// until the peer closes), with the bounds of THttpLimits. It knows nothing of
// sockets, so scripted bytes and the fuzzer drive it as well as a connection
// does.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/HttpLimits.h"

namespace Http {

// Where the response's bytes come from.
class TByteSource {
public:
  virtual ~TByteSource() = default;
  // Reads at least one byte into `data` and returns the count, or 0 when the
  // peer has closed the connection. Failures and timeouts are thrown
  // (EHttpSocketError).
  virtual std::size_t ReadSome(char* data, std::size_t size) = 0;
};

// A source over a fixed text, handing out at most `chunk` bytes a call.
class TStringByteSource : public TByteSource {
public:
  explicit TStringByteSource(std::string bytes, std::size_t chunk = 4096)
      : FBytes(std::move(bytes)), FChunk(chunk == 0 ? 1 : chunk) {}
  std::size_t ReadSome(char* data, std::size_t size) override;

private:
  std::string FBytes;
  std::size_t FChunk;
  std::size_t FPos = 0;
};

struct THttpResponse {
  int StatusCode = 0;
  std::string StatusLine;                                    // as received, without its line end
  std::vector<std::pair<std::string, std::string>> Headers;  // names as received
  std::string Body;                                          // framing removed, bytes as received

  // Values of every header called `name` (case ignored), in order.
  std::vector<std::string> Values(const std::string& name) const;
  // Whether a "Location" header with a non-empty value came.
  bool HasLocation() const;
};

class TResponseReader {
public:
  TResponseReader(TByteSource& source, const THttpLimits& limits);
  ~TResponseReader();
  TResponseReader(const TResponseReader&) = delete;
  TResponseReader& operator=(const TResponseReader&) = delete;

  // Reads the status line and headers of the first answer that is not
  // "100 Continue". Fails with
  // EHttpConnectionClosed when the source ends first, EHttpLimitExceeded for a
  // line, count or size over its bound, EHttpMalformedResponse for bytes that
  // are not a response, and whatever the source throws.
  void ReadHeader(THttpResponse& response);

  // Reads the body that follows the header (none for 204, 304 and 1xx). A body
  // of a declared length is read into a buffer with `room` bytes to spare, so
  // that the caller can add that much to it without moving it. Fails with
  // EHttpLimitExceeded "Response body exceeds <n> bytes",
  // EHttpConnectionClosed for a body cut short, EHttpMalformedResponse for bad
  // framing, and whatever the source throws.
  void ReadBody(THttpResponse& response, std::size_t room = 0);

  // Whether the source reported the peer's close.
  bool PeerClosed() const { return FPeerClosed; }
  // After ReadBody: whether the connection may carry another request, judged
  // by the message alone: not when a "Connection" or "Proxy-Connection" header
  // holds "close", the body ran until the peer closed, or bytes came after the
  // message; the HTTP version plays no part. Never after a 1xx answer: after
  // 101 the connection speaks another protocol, and after any other the rest
  // of that exchange has not been read.
  bool ReusableAfterBody() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  bool FPeerClosed = false;
};

}  // namespace Http
