#pragma once
// The HTTP client's cookie store: it takes the cookies that responses offer in
// "Set-Cookie" (Netscape format, RFC 2109) and "Set-Cookie2" (RFC 2965) and
// gives back the "Cookie" header for a request. It lives in memory only.
//
// Rules:
//  - Domain: without a Domain attribute a cookie belongs to the request's host
//    alone. A Domain attribute (a leading "." ignored, case ignored) must
//    domain-match the request host (equal, or a suffix after a ".", never for
//    an IP address) and must hold an inner "." unless it is the host itself;
//    otherwise the cookie is rejected.
//  - Path: a Path attribute starting with "/" is taken as given; else the
//    default path: the request path up to, not including, its last "/" ("/"
//    when that leaves nothing). A cookie matches a request path that equals its
//    path or continues it after a "/".
//  - Expiry: Max-Age (seconds) wins over Expires; Max-Age of 0 or less, or an
//    Expires date in the past, deletes the stored cookie of that name. No
//    expiry: the cookie lasts as long as the store.
//  - A cookie with the name, domain and path of a stored one replaces it.
//  - Bounds (THttpLimits): name and value longer than MaxCookieBytes are
//    rejected; past MaxCookiesPerDomain or MaxCookies the oldest goes.
//  - Sending: expired cookies are dropped first; secure cookies (there are no
//    encrypted connections) and those with an empty value are never sent. The
//    header is "name=value" of each, joined by "; ", longer paths first.
// Used by one thread (the HTTP client's); the clock is injected for tests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/HttpLimits.h"

namespace Http {

struct TCookie {
  std::string Name;
  std::string Value;
  std::string Domain;  // lower case, without a leading "."
  bool HostOnly = true;
  std::string Path;
  std::optional<std::chrono::system_clock::time_point> Expires;
  bool Secure = false;
  std::uint64_t Created = 0;  // order of arrival
};

enum class TCookieHeaderKind { SetCookie, SetCookie2 };

class TCookieStore {
public:
  using TClock = std::function<std::chrono::system_clock::time_point()>;

  explicit TCookieStore(const THttpLimits& limits = THttpLimits(), TClock clock = nullptr);

  // Offers the value of one "Set-Cookie" / "Set-Cookie2" header that arrived in
  // answer to a request for `requestHost` and `requestPath` (the target without
  // its query). A Set-Cookie2 value may carry several cookies, split at commas.
  void Offer(const std::string& headerValue, TCookieHeaderKind kind, const std::string& requestHost,
             const std::string& requestPath);

  // The "Cookie" header's value for a request, empty when no cookie is to be
  // sent. Drops the expired cookies first.
  std::string CookieHeader(const std::string& requestHost, const std::string& requestPath);

  const std::vector<TCookie>& Cookies() const { return FCookies; }

private:
  void OfferOne(const std::string& text, TCookieHeaderKind kind, const std::string& host, const std::string& path);
  void Store(TCookie cookie);
  void DropExpired();

  THttpLimits FLimits;
  TClock FClock;
  std::vector<TCookie> FCookies;
  std::uint64_t FNextCreated = 0;
};

// Parses a cookie date (RFC 1123, RFC 850, asctime and the loose forms sites
// send), as the date algorithm of browsers reads them; nullopt when no date
// can be made of it. A date the clock cannot hold (before 1677 or after
// 2262) gives the clock's first or last time point.
std::optional<std::chrono::system_clock::time_point> ParseCookieDate(const std::string& text);

}  // namespace Http
