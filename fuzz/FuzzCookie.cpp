// Any bytes as "Set-Cookie" / "Set-Cookie2" values, with a request host and
// path taken from the input: the store stays within its bounds, and the
// "Cookie" header it builds holds no line end.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/http/CookieStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  Http::THttpLimits limits;
  limits.MaxCookiesPerDomain = 8;
  limits.MaxCookies = 16;
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  Http::TCookieStore store(limits, [&] { return now; });

  // Lines: the first is "host path", the rest are header values; a value
  // starting with "2:" is a Set-Cookie2 value.
  std::size_t eol = input.find('\n');
  std::string first = input.substr(0, eol);
  std::size_t blank = first.find(' ');
  std::string host = first.substr(0, blank);
  std::string path = blank == std::string::npos ? "/" : first.substr(blank + 1);
  std::size_t pos = eol == std::string::npos ? input.size() : eol + 1;
  while (pos < input.size()) {
    std::size_t end = input.find('\n', pos);
    std::string line = input.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? input.size() : end + 1;
    if (line.rfind("2:", 0) == 0) {
      store.Offer(line.substr(2), Http::TCookieHeaderKind::SetCookie2, host, path);
    } else {
      store.Offer(line, Http::TCookieHeaderKind::SetCookie, host, path);
    }
    now += std::chrono::seconds(7);
    std::string header = store.CookieHeader(host, path);
    if (header.find('\n') != std::string::npos) std::abort();
    if (store.Cookies().size() > limits.MaxCookies) std::abort();
  }
  (void)Http::ParseCookieDate(input);
  return 0;
}
