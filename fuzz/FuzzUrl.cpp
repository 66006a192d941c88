// Any bytes as a site URL: the parser either gives parts that can be sent
// (no blank or control character in host or target, a port in range) or
// throws one of its failures; masking never grows the URL by more than "***".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/http/HttpErrors.h"
#include "platform/http/Url.h"

namespace {

bool Sendable(const std::string& text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  std::string masked = Http::MaskUrlPassword(url);
  if (masked.size() > url.size() + 3) std::abort();
  try {
    Http::TUrl parsed = Http::ParseUrl(url);
    if (parsed.Host.empty() || !Sendable(parsed.Host) || !Sendable(parsed.Target)) std::abort();
    if (parsed.Target.empty() || parsed.Target[0] != '/') std::abort();
    if (parsed.Target.find('#') != std::string::npos) std::abort();
    if (parsed.Port < 1 || parsed.Port > 65535) std::abort();
    (void)parsed.HostHeader();
    (void)parsed.ConnectHost();
    (void)parsed.Path();
  } catch (const Exception&) {}
  return 0;
}
