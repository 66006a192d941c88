/*
 * Splits a URL from the outside in: first the authority, then the user-info, a query or fragment
 * stuck to the host, and the port, until the bare host is left. What follows the authority becomes
 * the request target. ParseUrl and MaskUrlPassword find the authority with the same helper, and
 * error texts that quote the whole URL go through the masking.
 */
#include "platform/http/Url.h"

#include "platform/http/HttpErrors.h"
#include "platform/runtime/AsciiText.h"
#include "platform/runtime/SysUtils.h"

namespace Http {

namespace {

// Bytes that cannot travel inside a request line or a header value.
bool HasUnsendable(const std::string& text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters
    // without this cast; UTF-8 bytes are let through.
    unsigned char b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7f) return true;
  }
  return false;
}

// Where the authority of `url` starts and ends (after "://", up to the next
// "/"), or npos for both when there is no "://". A query or fragment that
// follows the host without a "/" is split off later, after the user-info, so
// that a password holding "?" or "#" stays inside the user-info.
struct TAuthoritySpan {
  std::size_t Begin = std::string::npos;
  std::size_t End = std::string::npos;
};

TAuthoritySpan FindAuthority(const std::string& url) {
  TAuthoritySpan span;
  std::size_t sep = url.find("://");
  if (sep == std::string::npos) return span;
  span.Begin = sep + 3;
  span.End = url.find('/', span.Begin);
  if (span.End == std::string::npos) span.End = url.size();
  return span;
}

[[noreturn]] void NotHttp(const std::string& url) {
  throw EHttpUnsupported("'" + MaskUrlPassword(url) + "' is not an http URL");
}

}  // namespace

std::string TUrl::ConnectHost() const {
  // "[::1]" gives "::1".
  if (Host.size() >= 2 && Host.front() == '[' && Host.back() == ']') return Host.substr(1, Host.size() - 2);
  return Host;
}

std::string TUrl::HostHeader() const {
  // Port 443 is not left out: an https URL that names no port has an empty PortText and gives
  // "host:443".
  if (Port == 80) return Host;
  return Host + ":" + (PortText.empty() ? std::to_string(Port) : PortText);
}

std::string TUrl::Path() const { return Target.substr(0, Target.find('?')); }

TUrl ParseUrl(const std::string& url) {
  TAuthoritySpan span = FindAuthority(url);
  if (span.Begin == std::string::npos) NotHttp(url);

  TUrl result;
  result.Scheme = Platform::LowerAscii(url.substr(0, span.Begin - 3));
  if (result.Scheme != "http" && result.Scheme != "https") NotHttp(url);

  std::string authority = url.substr(span.Begin, span.End - span.Begin);
  // The last "@" ends the user-info, so a password may hold one: "u:p@q@h" splits into "u:p@q" and
  // "h".
  std::size_t at = authority.rfind('@');
  std::string hostPort = authority;
  if (at != std::string::npos) {
    result.UserInfo = authority.substr(0, at);
    hostPort = authority.substr(at + 1);
  }
  std::string rest = url.substr(span.End);
  std::size_t queryOrFragment = hostPort.find_first_of("?#");
  if (queryOrFragment != std::string::npos) {
    rest = hostPort.substr(queryOrFragment) + rest;
    hostPort.resize(queryOrFragment);
  }

  // An IPv6 literal runs to its closing bracket; the port follows that.
  std::size_t colon;
  if (!hostPort.empty() && hostPort.front() == '[') {
    std::size_t close = hostPort.find(']');
    if (close == std::string::npos) NotHttp(url);
    // Searching from the bracket skips the colons of the address. "[::1]:81" has its bracket at 4
    // and its colon at 5; "[::1]x:81" has the colon at 6 and is refused.
    colon = hostPort.find(':', close);
    if (colon != std::string::npos && colon != close + 1) NotHttp(url);
  } else {
    colon = hostPort.find(':');
  }
  result.Host = hostPort.substr(0, colon);
  bool hasPort = colon != std::string::npos;
  // A bare colon, as in "h:", still counts as naming a port, so the empty text goes to StrToInt
  // and not to the scheme's default.
  if (hasPort) result.PortText = hostPort.substr(colon + 1);
  if (result.Host.empty() || result.Host == "[]") NotHttp(url);
  if (HasUnsendable(result.Host)) {
    throw EHttpUnsupported("'" + MaskUrlPassword(url) + "' has a blank or control character in its host");
  }

  if (hasPort) {
    std::int32_t port = StrToInt(result.PortText);
    if (port < 1 || port > 65535) throw EHttpUnsupported("'" + result.PortText + "' is not a valid port");
    result.Port = port;
  } else {
    result.Port = result.Scheme == "https" ? 443 : 80;
  }

  // The fragment goes before the check below, so a blank inside it does not refuse the URL. A
  // target that starts with its query gets a slash: "?q=1" becomes "/?q=1".
  rest = rest.substr(0, rest.find('#'));
  if (rest.empty()) rest.push_back('/');
  else if (rest.front() == '?') rest.insert(rest.begin(), '/');
  if (HasUnsendable(rest)) {
    throw EHttpUnsupported("'" + MaskUrlPassword(url) +
                           "' has a blank or control character in its path, which cannot be sent");
  }
  result.Target = rest;
  return result;
}

std::string MaskUrlPassword(const std::string& url) {
  TAuthoritySpan span = FindAuthority(url);
  if (span.Begin == std::string::npos) return url;
  std::string authority = url.substr(span.Begin, span.End - span.Begin);
  std::size_t at = authority.rfind('@');
  if (at == std::string::npos) return url;
  std::size_t colon = authority.find(':');
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, span.Begin + colon + 1) + "***" + url.substr(span.Begin + at);
}

}  // namespace Http
