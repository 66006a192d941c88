// Any bytes as a server's answer, fed through the response reader in pieces
// whose size the first byte picks (1 to 64 bytes a read, so a server sending
// a byte at a time is among them): it reads a response within its bounds or
// fails with one of the client's failures, never anything else. A 100 is never
// the answer, and no connection is kept after a 1xx answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/http/HttpErrors.h"
#include "platform/http/ResponseReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t chunk = 1 + data[0] % 64;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  Http::THttpLimits limits;
  limits.MaxBodyBytes = 4096;
  limits.MaxLineBytes = 512;
  limits.MaxHeaderCount = 20;
  limits.MaxHeaderBytes = 2048;
  Http::TStringByteSource source(bytes, chunk);
  Http::TResponseReader reader(source, limits);
  Http::THttpResponse response;
  try {
    reader.ReadHeader(response);
    if (response.StatusCode == 100) std::abort();
    if (response.StatusLine.size() > limits.MaxLineBytes) std::abort();
    if (response.Headers.size() > limits.MaxHeaderCount) std::abort();
    (void)response.HasLocation();
    reader.ReadBody(response);
    if (response.Body.size() > limits.MaxBodyBytes) std::abort();
    if (response.StatusCode / 100 == 1 && reader.ReusableAfterBody()) std::abort();
  } catch (const Http::EHttpError&) {}
  return 0;
}
