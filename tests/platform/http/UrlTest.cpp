#include "platform/http/Url.h"

#include <gtest/gtest.h>

#include "platform/http/HttpErrors.h"
#include "tests/support/Throws.h"

namespace {

struct TUrlCase {
  const char* Url;
  const char* Scheme;
  const char* Host;
  int Port;
  const char* Target;
  const char* HostHeader;
};

TEST(UrlTest, TakesAbsoluteUrlsApartAsWritten) {
  const TUrlCase cases[] = {
      {"http://example.org/cron.php", "http", "example.org", 80, "/cron.php", "example.org"},
      {"HTTP://Example.ORG/Cron.php", "http", "Example.ORG", 80, "/Cron.php", "Example.ORG"},
      {"http://example.org:80/cron.php", "http", "example.org", 80, "/cron.php", "example.org"},
      {"http://example.org:080/", "http", "example.org", 80, "/", "example.org"},
      {"http://example.org:8080/cron.php", "http", "example.org", 8080, "/cron.php", "example.org:8080"},
      {"http://user:secret@example.org/x", "http", "example.org", 80, "/x", "example.org"},
      {"http://us@er:pa@ss@example.org:81/x", "http", "example.org", 81, "/x", "example.org:81"},
      {"http://example.org/a/b#part", "http", "example.org", 80, "/a/b", "example.org"},
      {"http://example.org", "http", "example.org", 80, "/", "example.org"},
      {"http://example.org#top", "http", "example.org", 80, "/", "example.org"},
      {"http://example.org?run=1", "http", "example.org", 80, "/?run=1", "example.org"},
      {"http://example.org/x/%7e?q=%zz&a=\xc3\xbc", "http", "example.org", 80, "/x/%7e?q=%zz&a=\xc3\xbc",
       "example.org"},
      {"http://example.org//double/./dots/../", "http", "example.org", 80, "//double/./dots/../", "example.org"},
      {"http://[::1]:8080/x", "http", "[::1]", 8080, "/x", "[::1]:8080"},
      {"https://example.org/x", "https", "example.org", 443, "/x", "example.org:443"},
  };
  for (const TUrlCase& c : cases) {
    SCOPED_TRACE(c.Url);
    Http::TUrl url = Http::ParseUrl(c.Url);
    EXPECT_EQ(url.Scheme, c.Scheme);
    EXPECT_EQ(url.Host, c.Host);
    EXPECT_EQ(url.Port, c.Port);
    EXPECT_EQ(url.Target, c.Target);
    EXPECT_EQ(url.HostHeader(), c.HostHeader);
  }
  EXPECT_EQ(Http::ParseUrl("http://[::1]:8080/x").ConnectHost(), "::1");
  EXPECT_EQ(Http::ParseUrl("http://h/a/b?c=/d").Path(), "/a/b");
}

struct TRefusedCase {
  const char* Url;
  const char* Message;
};

TEST(UrlTest, RefusesWhatCannotBeRequested) {
  const TRefusedCase notHttp[] = {
      {"cron.php", "'cron.php' is not an http URL"},
      {"", "'' is not an http URL"},
      {"example.org/cron.php", "'example.org/cron.php' is not an http URL"},
      {"ftp://example.org/x", "'ftp://example.org/x' is not an http URL"},
      {"http:///cron.php", "'http:///cron.php' is not an http URL"},
      {"http://user:pw@/x", "'http://user:***@/x' is not an http URL"},
      {"http://:80/x", "'http://:80/x' is not an http URL"},
      {"http://example.org:0/", "'0' is not a valid port"},
      {"http://example.org:65536/", "'65536' is not a valid port"},
      {"http://example.org:-1/", "'-1' is not a valid port"},
      {"http://example.org/a b",
       "'http://example.org/a b' has a blank or control character in its path, which cannot be sent"},
      {"http://example.org/a\r\nX-Injected: 1",
       "'http://example.org/a\r\nX-Injected: 1' has a blank or control character in its path, which cannot be sent"},
      {"http://exa\r\nmple.org/", "'http://exa\r\nmple.org/' has a blank or control character in its host"},
  };
  for (const TRefusedCase& c : notHttp) {
    SCOPED_TRACE(c.Url);
    TestSupport::ExpectThrowsMessage<Http::EHttpUnsupported>([&] { Http::ParseUrl(c.Url); }, c.Message);
  }
  std::string withNul("http://example.org/a\0b", 23);
  EXPECT_THROW(Http::ParseUrl(withNul), Http::EHttpUnsupported);

  const TRefusedCase badPorts[] = {
      {"http://example.org:8x/", "'8x' is not a valid integer value"},
      {"http://example.org:/", "'' is not a valid integer value"},
      {"https://example.org:443x/", "'443x' is not a valid integer value"},
  };
  for (const TRefusedCase& c : badPorts) {
    SCOPED_TRACE(c.Url);
    TestSupport::ExpectThrowsMessage<EConvertError>([&] { Http::ParseUrl(c.Url); }, c.Message);
  }
}

TEST(UrlTest, MaskUrlPasswordHidesThePasswordOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:secret@example.org/cron.php", "http://user:***@example.org/cron.php"},
      {"http://user:secret@example.org:8080/x?y#z", "http://user:***@example.org:8080/x?y#z"},
      {"http://user:@example.org/", "http://user:***@example.org/"},
      {"http://:secret@example.org/", "http://:***@example.org/"},
      {"http://user:pa@ss@example.org/", "http://user:***@example.org/"},
      {"http://user:pa?ss#x@example.org/", "http://user:***@example.org/"},
      {"HTTPS://Admin:Secret@Example.org", "HTTPS://Admin:***@Example.org"},
      {"http://user@example.org/", "http://user@example.org/"},
      {"http://example.org:8080/", "http://example.org:8080/"},
      {"http://example.org/a:b@c", "http://example.org/a:b@c"},
      {"cron.php", "cron.php"},
      {"", ""},
      {"mailto:user:x@example.org", "mailto:user:x@example.org"},
  };
  for (const auto& [url, masked] : cases) EXPECT_EQ(Http::MaskUrlPassword(url), masked) << url;
}

}  // namespace
