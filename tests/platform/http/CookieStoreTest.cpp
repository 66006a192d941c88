/*
 * Feeds cookie headers to a store and checks the exact Cookie header it would send back. The store
 * reads the time through a callback, so the tests set the clock by hand and check expiry to the
 * second without waiting. One table holds the rules for storing and sending: headers with their
 * arrival times, then a later request and the header expected for it. The other tests look at what
 * stays in the store after expiry or over its bounds, and at the date parser alone.
 */
#include "platform/http/CookieStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TTime = std::chrono::system_clock::time_point;

// 2026-12-18 08:00:00 UTC.
const TTime Start = std::chrono::sys_days(std::chrono::year(2026) / 12 / 18) + 8h;

// One cookie header as it arrives. Host and Path belong to the request that was answered, and they
// stand in when the header names no domain or path. Kind comes last with a default, so rows for
// plain Set-Cookie leave it out.
struct TOffer {
  std::chrono::seconds At;  // after Start
  const char* Header;
  const char* Host;
  const char* Path;
  Http::TCookieHeaderKind Kind = Http::TCookieHeaderKind::SetCookie;
};

// Offers are made in the order listed, each with the clock put at its own At, so a row lists them
// by ascending time. AskAt also counts from Start. An empty Expected means that no cookie may be
// sent.
struct TCookieCase {
  const char* Name;
  std::vector<TOffer> Offers;
  std::chrono::seconds AskAt;
  const char* AskHost;
  const char* AskPath;
  const char* Expected;
};

// Expiry is checked on both sides of its edge. Start is 08:00, so a cookie that expires at 09:00
// is sent at 3599s and gone at 3600s. Max-Age counts from the offer: 60 seconds from 10s still
// hold at 69s and are over at 70s. A number too large for 64 bits becomes 100 years of 365 days,
// 3,153,600,000 seconds, and the row asks one second before that.
TEST(CookieStoreTest, RulesForStoringAndSending) {
  // A Set-Cookie2 header may carry several cookies parted by commas. The quotes of a quoted value
  // are kept and sent back, while those around its Path are not part of the path.
  const auto c2 = Http::TCookieHeaderKind::SetCookie2;
  // Cookies with longer paths are sent first. A replaced cookie keeps its old place: sid is
  // offered at 0s, other at 1s and sid again at 2s, and sid=2 still comes before other=o. An offer
  // that is expired on arrival removes the stored cookie instead of replacing it.
  const std::vector<TCookieCase> cases = {
      {"no domain: the request host alone",
       {{0s, "sid=1", "www.example.org", "/cron.php"}},
       1s,
       "www.example.org",
       "/cron.php",
       "sid=1"},
      {"no domain: not for a sub-domain", {{0s, "sid=1", "example.org", "/"}}, 1s, "www.example.org", "/", ""},
      {"host compared without case", {{0s, "sid=1", "WWW.Example.org", "/"}}, 1s, "www.example.ORG", "/", "sid=1"},
      {"domain attribute covers sub-domains",
       {{0s, "sid=1; Domain=.example.org", "www.example.org", "/"}},
       1s,
       "shop.example.org",
       "/",
       "sid=1"},
      {"domain without leading dot",
       {{0s, "sid=1; domain=example.org", "www.example.org", "/"}},
       1s,
       "example.org",
       "/",
       "sid=1"},
      {"foreign domain rejected", {{0s, "sid=1; Domain=other.org", "www.example.org", "/"}}, 1s, "other.org", "/", ""},
      {"suffix that is not a label rejected",
       {{0s, "sid=1; Domain=ample.org", "www.example.org", "/"}},
       1s,
       "www.example.org",
       "/",
       ""},
      {"top-level domain rejected",
       {{0s, "sid=1; Domain=.org", "www.example.org", "/"}},
       1s,
       "www.example.org",
       "/",
       ""},
      {"single-label host may name itself",
       {{0s, "sid=1; Domain=localhost", "localhost", "/"}},
       1s,
       "localhost",
       "/",
       "sid=1"},
      {"IP address takes no domain widening",
       {{0s, "sid=1; Domain=0.0.1", "127.0.0.1", "/"}},
       1s,
       "127.0.0.1",
       "/",
       ""},
      {"default path from the target",
       {{0s, "sid=1", "h.example", "/shop/cron.php"}},
       1s,
       "h.example",
       "/shop/other.php",
       "sid=1"},
      {"default path not sent above it",
       {{0s, "sid=1", "h.example", "/shop/cron.php"}},
       1s,
       "h.example",
       "/cron.php",
       ""},
      {"path attribute", {{0s, "sid=1; Path=/a", "h.example", "/x/y"}}, 1s, "h.example", "/a/b", "sid=1"},
      {"path prefix must end at a slash", {{0s, "sid=1; Path=/a", "h.example", "/"}}, 1s, "h.example", "/ab", ""},
      {"longer path first",
       {{0s, "a=1; Path=/", "h.example", "/"}, {1s, "b=2; Path=/shop", "h.example", "/"}},
       2s,
       "h.example",
       "/shop/x",
       "b=2; a=1"},
      {"expires in the future",
       {{0s, "sid=1; Expires=Fri, 18 Dec 2026 09:00:00 GMT", "h.example", "/"}},
       3599s,
       "h.example",
       "/",
       "sid=1"},
      {"expires passes",
       {{0s, "sid=1; Expires=Fri, 18 Dec 2026 09:00:00 GMT", "h.example", "/"}},
       3600s,
       "h.example",
       "/",
       ""},
      {"RFC 850 date",
       {{0s, "sid=1; expires=Friday, 18-Dec-26 09:00:00 GMT", "h.example", "/"}},
       3601s,
       "h.example",
       "/",
       ""},
      {"expires in the past deletes",
       {{0s, "sid=1", "h.example", "/"}, {1s, "sid=2; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "h.example", "/"}},
       2s,
       "h.example",
       "/",
       ""},
      {"max-age counts from arrival", {{10s, "sid=1; Max-Age=60", "h.example", "/"}}, 69s, "h.example", "/", "sid=1"},
      {"max-age runs out", {{10s, "sid=1; Max-Age=60", "h.example", "/"}}, 70s, "h.example", "/", ""},
      {"max-age wins over expires",
       {{0s, "sid=1; Expires=Fri, 18 Dec 2026 09:00:00 GMT; Max-Age=5", "h.example", "/"}},
       6s,
       "h.example",
       "/",
       ""},
      {"max-age 0 deletes",
       {{0s, "sid=1", "h.example", "/"}, {1s, "sid=x; Max-Age=0", "h.example", "/"}},
       2s,
       "h.example",
       "/",
       ""},
      {"max-age negative deletes",
       {{0s, "sid=1", "h.example", "/"}, {1s, "sid=x; Max-Age=-5", "h.example", "/"}},
       2s,
       "h.example",
       "/",
       ""},
      {"max-age beyond 64 bits is a century",
       {{0s, "sid=1; Max-Age=99999999999999999999999", "h.example", "/"}},
       3'153'599'999s,
       "h.example",
       "/",
       "sid=1"},
      {"max-age not a number ignored",
       {{0s, "a=1; Max-Age=+5", "h.example", "/"},
        {0s, "b=2; Max-Age=0x5", "h.example", "/"},
        {0s, "c=3; Max-Age=5s", "h.example", "/"}},
       6s,
       "h.example",
       "/",
       "a=1; b=2; c=3"},
      {"same name, domain and path replaces",
       {{0s, "sid=1", "h.example", "/"}, {1s, "other=o", "h.example", "/"}, {2s, "sid=2", "h.example", "/"}},
       3s,
       "h.example",
       "/",
       "sid=2; other=o"},
      {"same name, other path kept apart",
       {{0s, "sid=1; Path=/", "h.example", "/"}, {1s, "sid=2; Path=/a", "h.example", "/"}},
       2s,
       "h.example",
       "/a/x",
       "sid=2; sid=1"},
      {"secure never sent",
       {{0s, "sid=1; Secure", "h.example", "/"}, {0s, "v=2", "h.example", "/"}},
       1s,
       "h.example",
       "/",
       "v=2"},
      {"empty value never sent",
       {{0s, "sid=", "h.example", "/"}, {0s, "v=2", "h.example", "/"}},
       1s,
       "h.example",
       "/",
       "v=2"},
      {"no name rejected", {{0s, "=1", "h.example", "/"}, {0s, "novalue", "h.example", "/"}}, 1s, "h.example", "/", ""},
      {"blanks around name and value trimmed",
       {{0s, "  sid = 1 ;path=/", "h.example", "/"}},
       1s,
       "h.example",
       "/x",
       "sid=1"},
      {"Set-Cookie2 with several cookies",
       {{0s, "a=\"1\"; Version=\"1\"; Path=\"/\", b=2; Version=1; Max-Age=5", "h.example", "/", c2}},
       1s,
       "h.example",
       "/",
       "a=\"1\"; b=2"},
      {"Set-Cookie2 max-age", {{0s, "b=2; Version=1; Max-Age=5", "h.example", "/", c2}}, 5s, "h.example", "/", ""},
  };
  for (const TCookieCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTime now = Start;
    // The callback captures now by reference, so each assignment to now moves the store's time. A
    // new store for each row keeps its cookies out of the next one.
    Http::TCookieStore store(Http::THttpLimits(), [&] { return now; });
    for (const TOffer& offer : c.Offers) {
      now = Start + offer.At;
      store.Offer(offer.Header, offer.Kind, offer.Host, offer.Path);
    }
    now = Start + c.AskAt;
    EXPECT_EQ(store.CookieHeader(c.AskHost, c.AskPath), c.Expected);
  }
}

// The cookie a ends at 10s and the clock moves to 11s. The request goes to a host that neither
// cookie belongs to, yet a is gone afterwards: expired cookies leave the whole store, not just the
// part that matches the request.
TEST(CookieStoreTest, ExpiredCookiesLeaveTheStoreBeforeARequest) {
  TTime now = Start;
  Http::TCookieStore store(Http::THttpLimits(), [&] { return now; });
  store.Offer("a=1; Max-Age=10", Http::TCookieHeaderKind::SetCookie, "h.example", "/");
  store.Offer("b=2", Http::TCookieHeaderKind::SetCookie, "h.example", "/");
  ASSERT_EQ(store.Cookies().size(), 2u);
  now += 11s;
  EXPECT_EQ(store.CookieHeader("other.example", "/"), "");
  ASSERT_EQ(store.Cookies().size(), 1u);
  EXPECT_EQ(store.Cookies()[0].Name, "b");
}

// A cookie over the size limit is refused, but one too many pushes out the oldest. With a limit of
// 16, "big=" and 14 letters make 18 bytes and are dropped, while "fits=" and 11 letters make
// exactly 16 and are stored.
TEST(CookieStoreTest, BoundsOnSizeAndCount) {
  Http::THttpLimits limits;
  limits.MaxCookieBytes = 16;
  limits.MaxCookiesPerDomain = 3;
  limits.MaxCookies = 4;
  Http::TCookieStore store(limits);
  store.Offer("big=" + std::string(14, 'x'), Http::TCookieHeaderKind::SetCookie, "a.example", "/");
  store.Offer("fits=" + std::string(11, 'x'), Http::TCookieHeaderKind::SetCookie, "a.example", "/");
  EXPECT_EQ(store.CookieHeader("a.example", "/"), "fits=" + std::string(11, 'x'));

  for (const char* name : {"c1", "c2", "c3"}) {
    store.Offer(std::string(name) + "=v", Http::TCookieHeaderKind::SetCookie, "a.example", "/");
  }
  EXPECT_EQ(store.CookieHeader("a.example", "/"), "c1=v; c2=v; c3=v");  // the oldest, "fits", went
  // d1 brings the total to four, which is allowed. d2 would be the fifth; b.example is still below
  // its own limit of three, so the total decides and the cookie that goes belongs to the other
  // domain.
  store.Offer("d1=v", Http::TCookieHeaderKind::SetCookie, "b.example", "/");
  store.Offer("d2=v", Http::TCookieHeaderKind::SetCookie, "b.example", "/");
  EXPECT_EQ(store.Cookies().size(), 4u);
  EXPECT_EQ(store.CookieHeader("a.example", "/"), "c2=v; c3=v");  // the oldest of all, c1, went
  EXPECT_EQ(store.CookieHeader("b.example", "/"), "d1=v; d2=v");
}

// The weekday and GMT may be missing, the month may be in lower case, the year may have two digits
// and the time fields one. A day that the calendar lacks, an hour of 24, a year of 1500 and a date
// without a time are refused.
TEST(CookieStoreTest, CookieDates) {
  const std::pair<const char*, TTime> dates[] = {
      {"Fri, 18 Dec 2026 09:00:00 GMT", Start + 1h}, {"Friday, 18-Dec-26 09:00:00 GMT", Start + 1h},
      {"Fri Dec 18 09:00:00 2026", Start + 1h},      {"18 dec 2026 9:0:0", Start + 1h},
      {"Thu, 01-Jan-1970 00:00:00 GMT", TTime()},
  };
  for (const auto& [text, time] : dates) {
    auto parsed = Http::ParseCookieDate(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, time) << text;
  }
  for (const char* bad : {"", "tomorrow", "Fri, 31 Feb 2026 09:00:00 GMT", "18 Dec 2026", "18 Dec 1500 09:00:00",
                          "18 Dec 2026 24:00:00"}) {
    EXPECT_FALSE(Http::ParseCookieDate(bad)) << bad;
  }
}

// Dates past what the clock holds (nanoseconds in 64 bits: 1677 to 2262) are
// clamped to its ends, so that a far expiry keeps the cookie and a far past
// one still deletes the stored cookie of that name.
TEST(CookieStoreTest, DatesBeyondTheClockAreClamped) {
  // The sum is in whole seconds and the cast multiplies it up to the clock's finer unit, which
  // would overflow outside the clock's range. So only the two rows that just fit use it; those
  // beyond name TTime::max() or TTime::min().
  const auto at = [](std::chrono::year_month_day day, std::chrono::seconds time) {
    return std::chrono::time_point_cast<TTime::duration>(std::chrono::sys_days{day} + time);
  };
  const struct {
    const char* Date;
    TTime Parsed;
    const char* Sent;  // the Cookie header a second after "sid=0", then "sid=1; Expires=<date>"
  } cases[] = {
      {"Fri, 31 Dec 9999 23:59:59 GMT", TTime::max(), "sid=1"},
      {"Sat, 01 Jan 2263 00:00:00 GMT", TTime::max(), "sid=1"},
      {"Fri, 11 Apr 2262 23:47:17 GMT", TTime::max(), "sid=1"},
      // The last and the first whole second the clock holds.
      {"Fri, 11 Apr 2262 23:47:16 GMT", at(std::chrono::year(2262) / 4 / 11, 23h + 47min + 16s), "sid=1"},
      {"Tue, 21 Sep 1677 00:12:44 GMT", at(std::chrono::year(1677) / 9 / 21, 12min + 44s), ""},
      {"Tue, 21 Sep 1677 00:12:43 GMT", TTime::min(), ""},
      {"Mon, 01 Jan 1601 00:00:00 GMT", TTime::min(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Date);
    auto parsed = Http::ParseCookieDate(c.Date);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, c.Parsed);

    TTime now = Start;
    Http::TCookieStore store(Http::THttpLimits(), [&] { return now; });
    // sid=0 is stored first so that an empty answer proves a deletion. If a past date merely kept
    // sid=1 from being stored, sid=0 would still be sent.
    store.Offer("sid=0", Http::TCookieHeaderKind::SetCookie, "h.example", "/");
    store.Offer("sid=1; Expires=" + std::string(c.Date), Http::TCookieHeaderKind::SetCookie, "h.example", "/");
    now += 1s;
    EXPECT_EQ(store.CookieHeader("h.example", "/"), c.Sent);
  }
}

}  // namespace
