#pragma once
// Taking a site URL apart for a GET. The parser is our own and keeps every
// part as written: the request target is sent byte for byte (no percent-
// encoding, no normalisation), only the fragment is cut off.

#include <string>

namespace Http {

struct TUrl {
  std::string Scheme;    // lower case: "http" or "https"
  std::string UserInfo;  // before the last "@" of the authority; never sent
  std::string Host;      // as written (an IPv6 literal keeps its brackets)
  std::string PortText;  // as written; empty when the URL names no port
  int Port = 0;          // PortText's value, or 80 / 443 by scheme
  std::string Target;    // path and query as written, "/" when empty

  // Host without the brackets of an IPv6 literal, for resolving.
  std::string ConnectHost() const;
  // The "Host" header's value: the host as written, ":" and the port as
  // written unless the port is 80.
  std::string HostHeader() const;
  // Target without its query, for cookie paths.
  std::string Path() const;
};

// Parses an absolute http or https URL.
//  - no "://", another scheme or an empty host: EHttpUnsupported
//    "'<url>' is not an http URL" (password masked);
//  - a port that is not a whole number: EConvertError
//    "'<port>' is not a valid integer value" (StrToInt's text);
//  - a port outside 1..65535: EHttpUnsupported "'<port>' is not a valid port";
//  - a host or target holding a control character or a blank, which would break
//    the request line or a header: EHttpUnsupported.
// An https URL parses; refusing it is the client's business.
TUrl ParseUrl(const std::string& url);

// The URL with the password of its user-info replaced by "***"; unchanged when
// the user-info holds no password (or there is no user-info). The user name
// and every other byte stay exactly as they are.
std::string MaskUrlPassword(const std::string& url);

}  // namespace Http
