// Micro-benchmarks of the client's parts that run without a network: the URL
// parser, the response reader over scripted bytes and the cookie store.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/http/CookieStore.h"
#include "platform/http/ResponseReader.h"
#include "platform/http/Url.h"

namespace {

void BM_ParseUrl(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(Http::ParseUrl("http://user:secret@www.example.org:8080/shop/cron.php?run=1#x"));
  }
}
BENCHMARK(BM_ParseUrl);

void BM_ReadResponse(benchmark::State& state) {
  std::string body(static_cast<std::size_t>(state.range(0)), 'x');
  std::string bytes =
      "HTTP/1.1 200 OK\r\nServer: bench\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  for (auto _ : state) {
    Http::TStringByteSource source(bytes, 16 * 1024);
    Http::TResponseReader reader(source, Http::THttpLimits());
    Http::THttpResponse response;
    reader.ReadHeader(response);
    reader.ReadBody(response);
    benchmark::DoNotOptimize(response.Body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadResponse)->Arg(40)->Arg(1 << 20);

void BM_ReadChunkedResponse(benchmark::State& state) {
  std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 64; ++i) bytes += "400\r\n" + std::string(1024, 'c') + "\r\n";
  bytes += "0\r\n\r\n";
  for (auto _ : state) {
    Http::TStringByteSource source(bytes, 16 * 1024);
    Http::TResponseReader reader(source, Http::THttpLimits());
    Http::THttpResponse response;
    reader.ReadHeader(response);
    reader.ReadBody(response);
    benchmark::DoNotOptimize(response.Body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadChunkedResponse);

void BM_CookieHeader(benchmark::State& state) {
  Http::TCookieStore store;
  for (int i = 0; i < 40; ++i) {
    store.Offer("c" + std::to_string(i) + "=value" + std::to_string(i) + "; Path=/; Max-Age=3600",
                Http::TCookieHeaderKind::SetCookie, "www.example.org", "/cron.php");
  }
  for (auto _ : state) benchmark::DoNotOptimize(store.CookieHeader("www.example.org", "/cron.php"));
}
BENCHMARK(BM_CookieHeader);

}  // namespace

BENCHMARK_MAIN();
