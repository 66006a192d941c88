#include "platform/http/ResponseReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/HttpErrors.h"
#include "tests/support/Throws.h"

namespace {

// Whether the connection may carry another request. Bytes after the message
// show only when they arrived with it; otherwise the client's look at the idle
// connection finds them.
enum class TReuse { Keep, Close, CloseWhenSeen };

struct TFramingCase {
  const char* Name;
  std::string Bytes;
  int Status;
  const char* StatusLine;
  std::string Body;
  TReuse Reuse;
};

TEST(ResponseReaderTest, FramesBodiesAndJudgesTheConnection) {
  const std::vector<TFramingCase> cases = {
      {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "HTTP/1.1 200 OK", "hello",
       TReuse::Keep},
      {"binary body kept as sent", std::string("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\na\0\r\n\xff\n", 44), 200,
       "HTTP/1.1 200 OK", std::string("a\0\r\n\xff\n", 6), TReuse::Keep},
      {"empty by length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, "HTTP/1.1 200 OK", "", TReuse::Keep},
      {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", 204, "HTTP/1.1 204 No Content", "", TReuse::Keep},
      {"304 has no body even with a length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", 304,
       "HTTP/1.1 304 Not Modified", "", TReuse::Keep},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=x\r\nhello\r\n6\r\n world\r\n0\r\nX-T: 1\r\n\r\n",
       200, "HTTP/1.1 200 OK", "hello world", TReuse::Keep},
      {"close-delimited", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nline 1\r\nline 2\n", 200,
       "HTTP/1.1 200 OK", "line 1\r\nline 2\n", TReuse::Close},
      {"interim 100 answers skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\nX: y\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: "
       "2\r\n\r\nok",
       200, "HTTP/1.1 200 OK", "ok", TReuse::Keep},
      {"101 is the answer; another protocol follows",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", 101,
       "HTTP/1.1 101 Switching Protocols", "", TReuse::Close},
      {"102 is the answer", "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 102,
       "HTTP/1.1 102 Processing", "", TReuse::Close},
      {"103 after 100 is the answer",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n", 103,
       "HTTP/1.1 103 Early Hints", "", TReuse::Close},
      {"199 is the answer", "HTTP/1.1 199 Odd\r\nContent-Length: 0\r\n\r\n", 199, "HTTP/1.1 199 Odd", "",
       TReuse::Close},
      {"odd reason phrase kept", "HTTP/1.1 404 Nicht  gefunden!\r\nContent-Length: 3\r\n\r\nnop", 404,
       "HTTP/1.1 404 Nicht  gefunden!", "nop", TReuse::Keep},
      {"empty reason phrase", "HTTP/1.1 500 \r\nContent-Length: 0\r\n\r\n", 500, "HTTP/1.1 500 ", "", TReuse::Keep},
      {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", 200, "HTTP/1.1 200 OK", "ok", TReuse::Keep},
      {"no reason phrase", "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n", 404, "HTTP/1.1 404", "", TReuse::Keep},
      {"Connection: close", "HTTP/1.1 200 OK\r\nConnection:  Close \r\nContent-Length: 1\r\n\r\nx", 200,
       "HTTP/1.1 200 OK", "x", TReuse::Close},
      {"Proxy-Connection: close", "HTTP/1.1 200 OK\r\nProxy-Connection: CLOSE\r\nContent-Length: 1\r\n\r\nx", 200,
       "HTTP/1.1 200 OK", "x", TReuse::Close},
      {"Connection: keep-alive", "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nx", 200,
       "HTTP/1.1 200 OK", "x", TReuse::Keep},
      // The version plays no part: only "close" ends a connection whose state is known.
      {"HTTP/1.0 with a length keeps", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", 200, "HTTP/1.0 200 OK", "x",
       TReuse::Keep},
      {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx", 200,
       "HTTP/1.0 200 OK", "x", TReuse::Keep},
      {"HTTP/1.0 Connection: close", "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx", 200,
       "HTTP/1.0 200 OK", "x", TReuse::Close},
      {"HTTP/1.0 Proxy-Connection: close", "HTTP/1.0 200 OK\r\nProxy-Connection: close\r\nContent-Length: 1\r\n\r\nx",
       200, "HTTP/1.0 200 OK", "x", TReuse::Close},
      {"HTTP/1.0 close-delimited", "HTTP/1.0 200 OK\r\n\r\nuntil the end", 200, "HTTP/1.0 200 OK", "until the end",
       TReuse::Close},
      {"HTTP/1.0 204", "HTTP/1.0 204 No Content\r\n\r\n", 204, "HTTP/1.0 204 No Content", "", TReuse::Keep},
      {"close as one item of a list", "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\nContent-Length: 1\r\n\r\nx",
       200, "HTTP/1.1 200 OK", "x", TReuse::Close},
      {"close in a second Connection header",
       "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx", 200,
       "HTTP/1.1 200 OK", "x", TReuse::Close},
      {"a token that only holds close", "HTTP/1.1 200 OK\r\nConnection: closed, x-close\r\nContent-Length: 1\r\n\r\nx",
       200, "HTTP/1.1 200 OK", "x", TReuse::Keep},
      {"HTTP/1.0 100 then a length", "HTTP/1.0 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 200,
       "HTTP/1.0 200 OK", "ok", TReuse::Keep},
      {"bytes after the message", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nxHTTP/1.1 200 OK\r\n", 200,
       "HTTP/1.1 200 OK", "x", TReuse::CloseWhenSeen},
  };
  for (const TFramingCase& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1 << 16}}) {
      SCOPED_TRACE(std::string(c.Name) + ", chunk " + std::to_string(chunk));
      Http::TStringByteSource source(c.Bytes, chunk);
      Http::TResponseReader reader(source, Http::THttpLimits());
      Http::THttpResponse response;
      ASSERT_NO_THROW(reader.ReadHeader(response));
      EXPECT_EQ(response.StatusCode, c.Status);
      EXPECT_EQ(response.StatusLine, c.StatusLine);
      ASSERT_NO_THROW(reader.ReadBody(response));
      EXPECT_EQ(response.Body, c.Body);
      bool keep = c.Reuse == TReuse::Keep || (c.Reuse == TReuse::CloseWhenSeen && chunk == 1);
      EXPECT_EQ(reader.ReusableAfterBody(), keep);
    }
  }
}

// Headers of one name keep their order (the parser groups same-named ones).
TEST(ResponseReaderTest, HeadersKeepTheirNamesAndOrder) {
  Http::TStringByteSource source(
      "HTTP/1.1 302 Found\r\nSet-Cookie: a=1\r\nLocation: \r\nset-cookie: b=2\r\nLOCATION: /next\r\n\r\n");
  Http::TResponseReader reader(source, Http::THttpLimits());
  Http::THttpResponse response;
  reader.ReadHeader(response);
  ASSERT_EQ(response.Headers.size(), 4u);
  EXPECT_EQ(response.Headers[1].first, "set-cookie");
  EXPECT_EQ(response.Values("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_TRUE(response.HasLocation());

  Http::TStringByteSource blank("HTTP/1.1 200 OK\r\nLocation:   \r\nContent-Length: 0\r\n\r\n");
  Http::TResponseReader blankReader(blank, Http::THttpLimits());
  blankReader.ReadHeader(response);
  EXPECT_FALSE(response.HasLocation());
}

// The header block may fill its bound exactly, its last line end included,
// with the body right behind it in the same read; one byte more is refused,
// however the bytes arrive.
TEST(ResponseReaderTest, HeaderBlockUpToItsBound) {
  Http::THttpLimits limits;
  limits.MaxHeaderBytes = 300;
  const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX: ";
  const std::string end = "\r\n\r\n";
  // The bound counts every byte up to the empty line that ends the block.
  const std::size_t fill = limits.MaxHeaderBytes + 2 - start.size() - end.size();
  for (std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1 << 16}}) {
      SCOPED_TRACE("extra " + std::to_string(extra) + ", chunk " + std::to_string(chunk));
      const std::string value(fill + extra, 'v');
      Http::TStringByteSource source(start + value + end + "ok", chunk);
      Http::TResponseReader reader(source, limits);
      Http::THttpResponse response;
      if (extra == 0) {
        ASSERT_NO_THROW(reader.ReadHeader(response));
        EXPECT_EQ(response.Values("X"), std::vector<std::string>{value});
        ASSERT_NO_THROW(reader.ReadBody(response));
        EXPECT_EQ(response.Body, "ok");
      } else {
        TestSupport::ExpectThrowsMessage<Http::EHttpLimitExceeded>([&] { reader.ReadHeader(response); },
                                                                   "Response header exceeds 300 bytes");
      }
    }
  }
}

// A source that hands out its bytes one a call, as a server dribbling them
// does, and then, like a server keeping the connection open, has nothing more:
// asking for more times out.
class TDribblingSource : public Http::TByteSource {
public:
  explicit TDribblingSource(std::string bytes) : FBytes(std::move(bytes)) {}
  std::size_t ReadSome(char* data, std::size_t) override {
    if (FPos == FBytes.size()) throw Http::EHttpSocketError(110, "Connection timed out.");
    *data = FBytes[FPos++];
    return 1;
  }
  std::size_t Left() const { return FBytes.size() - FPos; }

private:
  std::string FBytes;
  std::size_t FPos = 0;
};

// Every way a chunked body can end, each byte delivered on its own: the
// parser is never handed a last chunk shorter than it can take (Beast asserts
// it where assertions are compiled in, as in the sanitizer presets), and the
// reader stops at the message's last byte without waiting for more.
TEST(ResponseReaderTest, ChunkedBodiesEndingAByteAtATime) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Body;
    std::size_t After;  // bytes sent after the message
  } cases[] = {
      {"found by the fuzzer: 100, then a last chunk alone, then stray bytes",
       "HTTP/1.1 100 x\r\n\r\n" + chunked + "0\r\n\r\nK\r", "", 2},
      {"a last chunk alone", chunked + "0\r\n\r\n", "", 0},
      {"a last chunk with an extension", chunked + "0;n=v\r\n\r\n", "", 0},
      {"a last chunk of several zeros", chunked + "000\r\n\r\n", "", 0},
      {"a last chunk with a trailer", chunked + "0\r\nX-T: 1\r\n\r\n", "", 0},
      {"a chunk, then the last", chunked + "1\r\nx\r\n0\r\n\r\n", "x", 0},
      {"a chunk, then the last with a trailer", chunked + "2\r\nxy\r\n0\r\nA: b\r\n\r\n", "xy", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDribblingSource source(c.Bytes);
    Http::TResponseReader reader(source, Http::THttpLimits());
    Http::THttpResponse response;
    ASSERT_NO_THROW(reader.ReadHeader(response));
    EXPECT_EQ(response.StatusCode, 200);
    ASSERT_NO_THROW(reader.ReadBody(response));
    EXPECT_EQ(response.Body, c.Body);
    EXPECT_EQ(source.Left(), c.After);
    EXPECT_TRUE(reader.ReusableAfterBody());
  }
}

struct TFailureCase {
  const char* Name;
  std::string Bytes;
  std::function<void(Http::THttpLimits&)> Limit;
  const char* Message;
};

TEST(ResponseReaderTest, FailsCleanlyOnBadOrOversizedResponses) {
  auto none = [](Http::THttpLimits&) {};
  std::string flood = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 101; ++i) flood += "X-" + std::to_string(i) + ": v\r\n";
  flood += "\r\n";
  const std::vector<TFailureCase> cases = {
      {"nothing at all", "", none, "Connection Closed Gracefully."},
      {"half a status line", "HTTP/1.1 20", none, "Connection Closed Gracefully."},
      {"header cut short", "HTTP/1.1 200 OK\r\nContent-Le", none, "Connection Closed Gracefully."},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", none, "Connection Closed Gracefully."},
      {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\nabc", none,
       "Connection Closed Gracefully."},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", none, "Malformed response from the server: bad version"},
      {"last chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r", none,
       "Connection Closed Gracefully."},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", none,
       "Malformed response body: bad chunk"},
      {"too many headers", flood, none, "Response has more than 100 header lines"},
      {"long status line", "HTTP/1.1 200 " + std::string(9000, 'x') + "\r\n\r\n", none,
       "Response header line exceeds 8192 bytes"},
      {"long header line without end", "HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'x'), none,
       "Response header line exceeds 8192 bytes"},
      {"header bytes", "HTTP/1.1 200 OK\r\n" + std::string(3000, 'x') + ": y\r\n" + std::string(3000, 'y') + ": z\r\n",
       [](Http::THttpLimits& l) { l.MaxHeaderBytes = 4096; }, "Response header exceeds 4096 bytes"},
      {"declared body too large", "HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n",
       [](Http::THttpLimits& l) { l.MaxBodyBytes = 1000; }, "Response body exceeds 1000 bytes"},
      {"huge declared body", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999\r\n\r\nx", none,
       "Response body exceeds 67108864 bytes"},
      {"chunked body too large",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string("3e8\r\n") + std::string(1000, 'a') +
           "\r\n1\r\nb\r\n0\r\n\r\n",
       [](Http::THttpLimits& l) { l.MaxBodyBytes = 1000; }, "Response body exceeds 1000 bytes"},
      {"close-delimited body too large", "HTTP/1.1 200 OK\r\n\r\n" + std::string(1001, 'a'),
       [](Http::THttpLimits& l) { l.MaxBodyBytes = 1000; }, "Response body exceeds 1000 bytes"},
      {"endless chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;" + std::string(70000, 'e'),
       none, "Response chunk header exceeds 65536 bytes"},
      {"endless interim responses",
       [] {
         std::string s;
         for (int i = 0; i < 102; ++i) s += "HTTP/1.1 100 Continue\r\n\r\n";
         return s;
       }(),
       none, "Response has more than 100 interim responses"},
  };
  for (const TFailureCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Http::THttpLimits limits;
    c.Limit(limits);
    Http::TStringByteSource source(c.Bytes, 4096);
    Http::TResponseReader reader(source, limits);
    Http::THttpResponse response;
    TestSupport::ExpectThrowsMessage<Http::EHttpError>(
        [&] {
          reader.ReadHeader(response);
          reader.ReadBody(response);
        },
        c.Message);
  }
}

}  // namespace
