/*
 * Turns the cookies offered in response headers into stored entries and builds the Cookie header
 * for later requests. Offer lower-cases the host, splits a Set-Cookie2 value and passes each
 * cookie to OfferOne, which reads the attributes and then rejects the cookie, deletes or replaces
 * a stored one, or hands it to Store, which makes room within the limits. CookieHeader purges
 * expired entries, then picks and orders those that match. Both directions work on FCookies and
 * use DomainMatches, so a cookie is accepted and sent by the same domain rule. FNextCreated
 * numbers new entries, which decides both eviction and sending order.
 */
#include "platform/http/CookieStore.h"

#include <algorithm>
#include <limits>

#include "platform/runtime/AsciiText.h"
#include "platform/runtime/NumberParse.h"

namespace Http {

namespace {

using TTime = std::chrono::system_clock::time_point;

std::string Trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

bool IsIpAddress(const std::string& host) {
  if (host.find(':') != std::string::npos || (!host.empty() && host.front() == '[')) return true;
  return !host.empty() &&
         std::all_of(host.begin(), host.end(), [](char c) { return Platform::IsAsciiDigit(c) || c == '.'; });
}

// Expects both names in lower case and `domain` without its leading dot; the callers see to that.
bool DomainMatches(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  if (IsIpAddress(host) || host.size() <= domain.size()) return false;
  return host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

bool PathMatches(const std::string& requestPath, const std::string& cookiePath) {
  if (requestPath == cookiePath) return true;
  if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  // Here the request path is longer than the cookie path and starts with it. "/shop" matches
  // "/shop/cart" but not "/shopping". back() needs a cookie path that is not empty, which OfferOne
  // ensures.
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

std::string DefaultPath(const std::string& requestPath) {
  if (requestPath.empty() || requestPath.front() != '/') return "/";
  std::size_t last = requestPath.rfind('/');
  if (last == 0) return "/";
  return requestPath.substr(0, last);
}

// Splits a Set-Cookie2 value into its cookies at the commas outside quotes.
std::vector<std::string> SplitCookie2(const std::string& value) {
  std::vector<std::string> parts;
  std::string current;
  bool quoted = false;
  for (char c : value) {
    // The quotes stay in the text, because the pieces are parsed again later. After an unclosed
    // quote no comma splits any more, so the rest becomes one piece.
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(current);
  return parts;
}

// The colon (0x3a) is left out of the ranges, so a time such as "08:49:37" stays one token, while
// "06-Nov-94" falls into three.
bool IsDateDelimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
         (c >= 0x7b && c <= 0x7e);
}

// Leading digits of `token` (at most `maxDigits`, at least `minDigits`), with
// the rest of the token returned in `rest`.
bool LeadingNumber(const std::string& token, std::size_t minDigits, std::size_t maxDigits, int& value,
                   std::string& rest) {
  std::size_t n = 0;
  while (n < token.size() && Platform::IsAsciiDigit(token[n])) ++n;
  if (n < minDigits || n > maxDigits) return false;
  // The callers ask for at most four digits, so the number fits an int. The digit count was
  // checked to be at least `minDigits`, so the parser gets a non-empty run of digits.
  value = static_cast<int>(*Platform::ParseDecimal(std::string_view{token}.substr(0, n)));
  rest = token.substr(n);
  return true;
}

// May already have written `hour` and `minute` when it returns false, so callers use the results
// only on true. Each rest.substr(1) is a separate copy, which lets LeadingNumber overwrite `rest`
// while reading its token.
bool ParseTime(const std::string& token, int& hour, int& minute, int& second) {
  std::string rest;
  if (!LeadingNumber(token, 1, 2, hour, rest) || rest.empty() || rest[0] != ':') return false;
  if (!LeadingNumber(rest.substr(1), 1, 2, minute, rest) || rest.empty() || rest[0] != ':') return false;
  if (!LeadingNumber(rest.substr(1), 1, 2, second, rest)) return false;
  return rest.empty() || !Platform::IsAsciiDigit(rest[0]);
}

}  // namespace

std::optional<TTime> ParseCookieDate(const std::string& text) {
  std::vector<std::string> tokens;
  std::string current;
  for (char c : text) {
    if (IsDateDelimiter(static_cast<unsigned char>(c))) {
      if (!current.empty()) tokens.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) tokens.push_back(current);

  static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
  std::optional<int> hour, minute, second, day, month, year;
  // Each token fills the first part still unset that it fits, tried in the order time, day, month,
  // year. In "Sun, 06 Nov 1994 08:49:37 GMT", "06" becomes the day; "1994" has too many digits for
  // a day and becomes the year; "Sun" and "GMT" fit nothing and are skipped.
  for (const std::string& token : tokens) {
    int h, m, s, v;
    std::string rest;
    if (!hour && ParseTime(token, h, m, s)) {
      hour = h, minute = m, second = s;
      continue;
    }
    if (!day && LeadingNumber(token, 1, 2, v, rest) && (rest.empty() || !Platform::IsAsciiDigit(rest[0]))) {
      day = v;
      continue;
    }
    if (!month && token.size() >= 3) {
      std::string prefix = Platform::LowerAscii(token.substr(0, 3));
      for (int i = 0; i < 12; ++i) {
        if (prefix == months[i]) month = i + 1;
      }
      if (month) continue;
    }
    if (!year && LeadingNumber(token, 2, 4, v, rest) && (rest.empty() || !Platform::IsAsciiDigit(rest[0]))) {
      year = v;
      continue;
    }
  }
  if (!hour || !day || !month || !year) return std::nullopt;
  int y = *year;
  // Two-digit years are windowed: 94 becomes 1994 and 37 becomes 2037.
  if (y >= 70 && y <= 99) y += 1900;
  else if (y >= 0 && y <= 69) y += 2000;
  if (y < 1601 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(*month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  // Catches days the calendar lacks, such as 0 or 31 February, which the token scan lets through.
  if (!date.ok()) return std::nullopt;
  auto time = std::chrono::sys_days{date} + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
              std::chrono::seconds(*second);
  // The clock counts nanoseconds in 64 bits, from 1677 to 2262; a date
  // outside is clamped to the first or last time it can hold (a date of 9999
  // is "never" as far as the store is concerned).
  const auto latest = std::chrono::time_point_cast<std::chrono::seconds>(TTime::max());
  const auto earliest = std::chrono::time_point_cast<std::chrono::seconds>(TTime::min());
  // The comparison is made in whole seconds, before the conversion to the clock's finer unit,
  // since a far date such as year 9999 would overflow in that conversion.
  if (time > latest) return TTime::max();
  if (time < earliest) return TTime::min();
  return std::chrono::time_point_cast<TTime::duration>(time);
}

TCookieStore::TCookieStore(const THttpLimits& limits, TClock clock)
    : FLimits(limits), FClock(clock ? std::move(clock) : TClock([] { return std::chrono::system_clock::now(); })) {}

void TCookieStore::Offer(const std::string& headerValue, TCookieHeaderKind kind, const std::string& requestHost,
                         const std::string& requestPath) {
  std::string host = Platform::LowerAscii(requestHost);
  if (kind == TCookieHeaderKind::SetCookie2) {
    for (const std::string& part : SplitCookie2(headerValue)) OfferOne(part, kind, host, requestPath);
  } else {
    // A plain Set-Cookie value is not split at commas, because an Expires date usually contains
    // one.
    OfferOne(headerValue, kind, host, requestPath);
  }
}

void TCookieStore::OfferOne(const std::string& text, TCookieHeaderKind, const std::string& host,
                            const std::string& path) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  while (true) {
    std::size_t semi = text.find(';', begin);
    parts.push_back(text.substr(begin, semi == std::string::npos ? std::string::npos : semi - begin));
    if (semi == std::string::npos) break;
    begin = semi + 1;
  }
  // Only the first "=" separates, so "a=b=c" gives name "a" and value "b=c". A piece without "="
  // is dropped whole.
  std::size_t eq = parts[0].find('=');
  if (eq == std::string::npos) return;
  TCookie cookie;
  cookie.Name = Trim(parts[0].substr(0, eq));
  cookie.Value = Trim(parts[0].substr(eq + 1));
  if (cookie.Name.empty() || cookie.Name.size() + cookie.Value.size() > FLimits.MaxCookieBytes) return;

  // Read once, so that the Max-Age sum and the expiry test below use the same moment.
  TTime now = FClock();
  std::optional<TTime> expires;
  std::optional<TTime> maxAgeExpiry;
  std::string domainAttribute;
  bool hasDomain = false;
  std::string pathAttribute;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::size_t aeq = parts[i].find('=');
    std::string name = Platform::LowerAscii(Trim(parts[i].substr(0, aeq)));
    std::string value = aeq == std::string::npos ? std::string() : Trim(parts[i].substr(aeq + 1));
    // Expires needs no unquoting, since the date parser treats quotes as delimiters. The length
    // check keeps a lone quote from counting as a pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"' && name != "expires") {
      value = value.substr(1, value.size() - 2);
    }
    if (name == "expires") {
      if (auto date = ParseCookieDate(value)) expires = date;
    } else if (name == "max-age") {
      const bool negative = !value.empty() && value[0] == '-';
      const std::string_view digits = std::string_view{value}.substr(negative ? 1 : 0);
      // A malformed age such as "10x" or "-" is ignored as if absent, so an Expires date can still
      // apply.
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), Platform::IsAsciiDigit)) continue;
      // Long ages clamp to about a century, which is "never" for this store.
      constexpr std::uint64_t Century = 3'153'600'000;
      const std::uint64_t seconds = Platform::ParseDecimal(digits, Century).value_or(Century);
      if (negative || seconds == 0) {
        // The earliest time point is never later than `now`, so the expiry test below takes the
        // cookie for expired and deletes its stored counterpart.
        maxAgeExpiry = TTime::min();
      } else {
        maxAgeExpiry = now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
      }
    } else if (name == "domain") {
      // An empty Domain counts as none, which also guarantees that front() below has a character
      // to read. When the attribute is repeated, the last one decides.
      hasDomain = !value.empty();
      domainAttribute = Platform::LowerAscii(value);
    } else if (name == "path") {
      pathAttribute = value;
    } else if (name == "secure") {
      cookie.Secure = true;
    }
  }

  if (hasDomain) {
    std::string domain = domainAttribute.front() == '.' ? domainAttribute.substr(1) : domainAttribute;
    if (domain.empty() || !DomainMatches(host, domain)) return;
    if (domain != host && domain.find('.') == std::string::npos) return;
    cookie.Domain = domain;
    cookie.HostOnly = false;
  } else {
    cookie.Domain = host;
    cookie.HostOnly = true;
  }
  cookie.Path = !pathAttribute.empty() && pathAttribute.front() == '/' ? pathAttribute : DefaultPath(path);
  // Max-Age wins wherever it stood among the attributes, which is why the two are collected
  // separately.
  cookie.Expires = maxAgeExpiry ? maxAgeExpiry : expires;

  auto same = std::find_if(FCookies.begin(), FCookies.end(), [&](const TCookie& c) {
    return c.Name == cookie.Name && c.Domain == cookie.Domain && c.Path == cookie.Path;
  });
  // Must come before the replacement and Store: an expired offer only deletes, and must neither be
  // kept nor push out another cookie.
  if (cookie.Expires && *cookie.Expires <= now) {
    if (same != FCookies.end()) FCookies.erase(same);
    return;
  }
  if (same != FCookies.end()) {
    // A replacement keeps its predecessor's number, and with it its place in the sending order and
    // its age for eviction.
    cookie.Created = same->Created;
    *same = std::move(cookie);
    return;
  }
  Store(std::move(cookie));
}

// Expects that no stored cookie has the same name, domain and path. One eviction per limit is
// enough, because each call adds a single cookie.
void TCookieStore::Store(TCookie cookie) {
  auto evictOldest = [this](auto belongs) {
    auto oldest = FCookies.end();
    for (auto it = FCookies.begin(); it != FCookies.end(); ++it) {
      if (belongs(*it) && (oldest == FCookies.end() || it->Created < oldest->Created)) oldest = it;
    }
    if (oldest != FCookies.end()) FCookies.erase(oldest);
  };
  std::size_t inDomain =
      std::count_if(FCookies.begin(), FCookies.end(), [&](const TCookie& c) { return c.Domain == cookie.Domain; });
  // The domain limit goes first, since an eviction here also frees a place in the total and may
  // spare a cookie of another domain. A limit of zero has nothing to evict, so the new cookie is
  // dropped instead.
  if (inDomain >= FLimits.MaxCookiesPerDomain) {
    if (FLimits.MaxCookiesPerDomain == 0) return;
    evictOldest([&](const TCookie& c) { return c.Domain == cookie.Domain; });
  }
  if (FCookies.size() >= FLimits.MaxCookies) {
    if (FLimits.MaxCookies == 0) return;
    evictOldest([](const TCookie&) { return true; });
  }
  cookie.Created = FNextCreated++;
  FCookies.push_back(std::move(cookie));
}

void TCookieStore::DropExpired() {
  TTime now = FClock();
  std::erase_if(FCookies, [&](const TCookie& c) { return c.Expires && *c.Expires <= now; });
}

// `chosen` points into FCookies, so the purge must come first and nothing may change the vector
// until the header is built.
std::string TCookieStore::CookieHeader(const std::string& requestHost, const std::string& requestPath) {
  DropExpired();
  std::string host = Platform::LowerAscii(requestHost);
  std::string path = requestPath.empty() ? "/" : requestPath;
  std::vector<const TCookie*> chosen;
  for (const TCookie& c : FCookies) {
    if (c.Secure || c.Value.empty()) continue;
    bool domainOk = c.HostOnly ? host == c.Domain : DomainMatches(host, c.Domain);
    if (domainOk && PathMatches(path, c.Path)) chosen.push_back(&c);
  }
  // A cookie for "/shop/cart" goes before one for "/shop"; between paths of equal length the one
  // stored earlier leads.
  std::stable_sort(chosen.begin(), chosen.end(), [](const TCookie* a, const TCookie* b) {
    if (a->Path.size() != b->Path.size()) return a->Path.size() > b->Path.size();
    return a->Created < b->Created;
  });
  std::string header;
  for (const TCookie* c : chosen) {
    if (!header.empty()) header += "; ";
    header += c->Name + "=" + c->Value;
  }
  return header;
}

}  // namespace Http
