/*
 * Drives the HTTP client against servers on the loopback interface and checks the exact bytes it
 * sends, the body or exception a Get ends with, and which connection carried each request. A
 * server gets either a list of ready answers or a handler that plays one connection, which is how
 * cut, slow and endless answers are made. Connections are numbered from 0 as they arrive, so {0,
 * 0} means that the connection was kept and {0, 1} that a new one was opened. Failures come out of
 * Get as exceptions, and the tests compare their messages word for word.
 */
#include "platform/http/IdHTTP.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "platform/http/CookieStore.h"
#include "platform/http/LicenceFile.h"
#include "platform/http/SocketErrors.h"
#include "platform/runtime/ScopeGuard.h"
#include "tests/support/Environment.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/Throws.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::TLoopbackServer;
using TestSupport::TServerConnection;

// Content-Length tells the client where the body ends, so the connection can serve another
// request. Without it the body would run until the server closes.
const std::string Ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Builds the whole request, so the order of the header lines is checked along with their text. The
// Cookie line is left out when there is no cookie, and the empty line at the end closes the
// header.
std::string ExpectedRequest(const std::string& target, const std::string& host, const std::string& cookie = "") {
  return "GET " + target + " HTTP/1.1\r\n" + "Content-Type: text/html\r\n" + "Host: " + host + "\r\n" +
         "Accept: text/html, */*\r\n" + "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n" +
         (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n";
}

TEST(IdHTTPTest, FixedSettings) {
  TIdHTTP client;
  EXPECT_EQ(client.ProtocolVersion, TIdHTTPProtocolVersion::pv1_1);
  EXPECT_EQ(client.ReadTimeout, 0);
  EXPECT_TRUE(client.AllowCookies);
  EXPECT_FALSE(client.HandleRedirects);
  EXPECT_EQ(client.Request.ContentType, "text/html");
  EXPECT_EQ(client.Request.Accept, "text/html, */*");
  EXPECT_EQ(client.Request.UserAgent, "Mozilla/3.0 (compatible; Indy Library)");
  EXPECT_FALSE(client.Request.BasicAuthentication);
  EXPECT_EQ(client.ProxyParams.ProxyServer, "");
  EXPECT_EQ(client.ProxyParams.ProxyPort, 0);
  // With no IOHandler set, an https URL fails, as the outcome table below expects.
  EXPECT_EQ(client.IOHandler, nullptr);
  // A new client has no cookie manager; CookieGoesLastInLaterRequests finds one after its first
  // Get.
  EXPECT_EQ(client.CookieManager(), nullptr);
}

TEST(IdHTTPTest, LicenceNoticeHasThreeLines) {
  std::string notice = TIdHTTP::LicenceNotice();
  // The lines are parted by LF CR, not CR LF. Each search starts two characters on, past the
  // separator just found, and the third has to fail: two separators make three lines.
  std::size_t first = notice.find("\n\r");
  ASSERT_NE(first, std::string::npos);
  std::size_t second = notice.find("\n\r", first + 2);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(notice.find("\n\r", second + 2), std::string::npos);
  EXPECT_NE(notice.substr(0, first).find("Boost Software License 1.0"), std::string::npos);
  EXPECT_NE(notice.substr(first, second - first).find("Copyright"), std::string::npos);
  EXPECT_EQ(notice.substr(second + 2), "The licence comes with the program: " + Http::LicenceFilePath());
}

// The target is what follows host and port, without the fragment. An empty path becomes a slash,
// also before a query, so "?run=1" goes out as "/?run=1". Escapes and raw bytes pass unchanged,
// even the malformed %zz, and the user name and password appear nowhere in the request.
TEST(IdHTTPTest, RequestBytesOnTheWire) {
  TLoopbackServer server(TLoopbackServer::Answers(std::vector<std::string>(20, Ok)));
  std::string port = std::to_string(server.Port());
  std::string hostPort = "127.0.0.1:" + port;
  struct TCase {
    std::string Url;
    std::string Target;
  };
  const TCase cases[] = {
      {"http://" + hostPort + "/cron.php", "/cron.php"},
      {"http://user:secret@" + hostPort + "/cron.php", "/cron.php"},
      {"http://" + hostPort + "/cron.php#fragment", "/cron.php"},
      {"http://" + hostPort, "/"},
      {"http://" + hostPort + "?run=1", "/?run=1"},
      {"http://" + hostPort + "/x/%7e?q=%zz&a=\xc3\xbc", "/x/%7e?q=%zz&a=\xc3\xbc"},
      {"HTTP://" + hostPort + "/Cron.PHP", "/Cron.PHP"},
  };
  TIdHTTP client;
  for (const TCase& c : cases) EXPECT_EQ(client.Get(c.Url), "ok") << c.Url;
  std::vector<TestSupport::TRecordedRequest> requests = server.Requests();
  // The counts must agree before the loop pairs requests with rows by index.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].Bytes, ExpectedRequest(cases[i].Target, hostPort)) << cases[i].Url;
    EXPECT_EQ(requests[i].Bytes.find("secret"), std::string::npos);
  }
  // The port as written goes into "Host"; a leading zero is kept.
  client.Get("http://127.0.0.1:0" + port + "/");
  EXPECT_EQ(server.Requests().back().Bytes, ExpectedRequest("/", "127.0.0.1:0" + port));
}

// theme is set without a path and takes its default from /cron.php, which gives "/", so it goes to
// /other as well. The 404 makes Get throw, yet its cookie is in the fourth request: cookies are
// stored before the status turns into an exception.
TEST(IdHTTPTest, CookieGoesLastInLaterRequests) {
  TLoopbackServer server(TLoopbackServer::Answers({
      "HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc; Path=/\r\nSet-Cookie: theme=dark\r\nContent-Length: 2\r\n\r\nok",
      Ok,
      "HTTP/1.1 404 Not Found\r\nSet-cookie2: late=1; Version=1\r\nContent-Length: 0\r\n\r\n",
      Ok,
  }));
  std::string hostPort = "127.0.0.1:" + std::to_string(server.Port());
  TIdHTTP client;
  client.Get(server.Url("/cron.php"));
  ASSERT_NE(client.CookieManager(), nullptr);
  client.Get(server.Url("/cron.php"));
  TestSupport::ExpectThrowsMessage<Exception>([&] { client.Get(server.Url("/other")); }, "HTTP/1.1 404 Not Found");
  client.Get(server.Url("/cron.php"));
  std::vector<TestSupport::TRecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].Bytes, ExpectedRequest("/cron.php", hostPort));
  EXPECT_EQ(requests[1].Bytes, ExpectedRequest("/cron.php", hostPort, "sid=abc; theme=dark"));
  EXPECT_EQ(requests[2].Bytes, ExpectedRequest("/other", hostPort, "sid=abc; theme=dark"));
  EXPECT_EQ(requests[3].Bytes, ExpectedRequest("/cron.php", hostPort, "sid=abc; theme=dark; late=1"));
}

// Host and port decide whether a connection is kept, not the path. The second URL is put together
// by hand to show that the match does not hang on how the URL was made.
TEST(IdHTTPTest, OneConnectionForTheSameHostAndPort) {
  TLoopbackServer server(TLoopbackServer::Answers({Ok, Ok, Ok}));
  TIdHTTP client;
  client.Get(server.Url("/a"));
  client.Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/b");
  client.Get(server.Url("/c"));
  EXPECT_EQ(server.RequestConnections(), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(client.ConnectionsOpened(), 1u);
}

// An HTTP/1.0 answer framed by its length keeps the connection unless it says
// "close", as an HTTP/1.1 one does.
TEST(IdHTTPTest, TwoSitesAnsweredByHttp10OnOneConnection) {
  TLoopbackServer server(TLoopbackServer::Answers(
      {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nfirst", "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nsecond"}));
  TIdHTTP client;
  EXPECT_EQ(client.Get(server.Url("/one/cron.php")), "first");
  EXPECT_EQ(client.Get(server.Url("/two/cron.php")), "second");
  EXPECT_EQ(server.RequestConnections(), (std::vector<int>{0, 0}));
  EXPECT_EQ(client.ConnectionsOpened(), 1u);
}

// "close" counts in either header, whatever its case, with blanks around it, and as one entry of a
// list even next to Keep-Alive.
TEST(IdHTTPTest, CloseHeadersEndTheConnection) {
  const std::pair<const char*, const char*> answers[] = {
      {"HTTP/1.1", "Connection: close"},         {"HTTP/1.1", "Connection: Keep-Alive, CLOSE"},
      {"HTTP/1.1", "Proxy-Connection:  close "}, {"HTTP/1.0", "Connection: close"},
      {"HTTP/1.0", "Proxy-Connection: close"},
  };
  for (const auto& [version, header] : answers) {
    SCOPED_TRACE(std::string(version) + " " + header);
    std::string answer = std::string(version) + " 200 OK\r\n" + header + "\r\nContent-Length: 2\r\n\r\nok";
    // The server leaves its end open: closing is the client's decision.
    TLoopbackServer server(TLoopbackServer::Answers({answer, answer}));
    TIdHTTP client;
    EXPECT_EQ(client.Get(server.Url("/a")), "ok");
    EXPECT_EQ(client.Get(server.Url("/b")), "ok");
    EXPECT_EQ(server.RequestConnections(), (std::vector<int>{0, 1}));
  }
}

TEST(IdHTTPTest, KeptConnectionClosedMeanwhileGivesAFreshOne) {
  // Each connection answers one request, then the server closes it.
  TLoopbackServer server([](TServerConnection& connection) {
    if (connection.ReadRequest()) connection.Send(Ok);
  });
  TIdHTTP client;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string target = std::string("/") + std::to_string(i);
    EXPECT_EQ(client.Get(server.Url(target)), "ok");
    // The client's look finds the close only once the server has made it.
    ASSERT_TRUE(server.WaitFor([&] { return server.ConnectionsEnded() == i + 1; }));
  }
  // The Gets succeed although the kept connection was dead before each of the later two: the
  // client notices the close before it sends and opens another connection.
  EXPECT_EQ(server.RequestConnections(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(client.ConnectionsOpened(), 3u);
}

// A server that takes the request on a kept connection and then drops it may
// have run it: the Get fails and the request is never sent again.
TEST(IdHTTPTest, KeptConnectionDroppedUnansweredFailsTheGet) {
  // The first connection answers one request, reads the second and closes
  // without a byte of answer, as a server whose idle time-out struck would.
  TLoopbackServer server([](TServerConnection& connection) {
    if (!connection.ReadRequest() || !connection.Send(Ok)) return;
    // Just the first connection drops a request. Later ones answer properly, so a request that was
    // quietly sent again would succeed and the Get below would not throw.
    if (connection.Index() == 0) {
      connection.ReadRequest();
      return;
    }
    while (connection.ReadRequest()) connection.Send(Ok);
  });
  TIdHTTP client;
  EXPECT_EQ(client.Get(server.Url("/a")), "ok");
  TestSupport::ExpectThrowsMessage<Http::EHttpConnectionClosed>([&] { client.Get(server.Url("/b")); },
                                                                "Connection Closed Gracefully.");
  // Both requests were read on connection 0, so the second one did reach the server before the
  // failure.
  EXPECT_EQ(server.RequestConnections(), (std::vector<int>{0, 0}));
  EXPECT_EQ(client.ConnectionsOpened(), 1u);

  // The next Get, as the next pass makes it, takes a fresh connection.
  EXPECT_EQ(client.Get(server.Url("/a")), "ok");
  EXPECT_EQ(server.RequestConnections(), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(client.ConnectionsOpened(), 2u);
}

// The same when the server resets the kept connection once the second
// request has come.
TEST(IdHTTPTest, KeptConnectionResetUnansweredFailsTheGet) {
  namespace Socket = TestSupport::LoopbackSocket;
  // Port 0 asks the system for a free port. Listen takes the variable by reference, and the URL
  // below is built from it afterwards.
  std::uint16_t port = 0;
  const Socket::TSocket listener = Socket::Listen(port);
  // Lets the cleanup break into the waits of the server thread, which could otherwise last ten
  // seconds each.
  Socket::TWaker stop = Socket::MakeWaker();
  std::promise<std::string> firstRequest;
  std::thread server([&] {
    const Socket::TSocket connection =
        Socket::WaitReadable(listener, stop.Read, 10000) == 1 ? Socket::Accept(listener) : Socket::None;
    // The promise has to be filled on this path too, because the test blocks on its future. An
    // empty string then fails the comparison instead of hanging the test.
    if (connection == Socket::None) return firstRequest.set_value("");
    std::string received;
    char buffer[4096];
    // A request may come in pieces, so reading goes on until the empty line that ends its header.
    // If the wait runs out or the socket closes first, the comparison in the test shows what had
    // come by then.
    while (received.find("\r\n\r\n") == std::string::npos && Socket::WaitReadable(connection, stop.Read, 10000) == 1) {
      const long n = Socket::Receive(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    firstRequest.set_value(received);
    Socket::Send(connection, Ok.data(), Ok.size());
    // The second request has come when the socket turns readable.
    Socket::WaitReadable(connection, stop.Read, 10000);
    // The second request is neither read nor answered, so the client has no status line to go by
    // when the connection breaks.
    Socket::Reset(connection);
  });
  // Runs however the test ends, also when a Get throws: destroying a thread that is still joinable
  // would terminate the program. The wake-up comes first so that the join need not sit out a wait,
  // and the sockets are closed after the join because the thread uses them until then. The guard
  // is declared after the things it refers to, so it runs before they are destroyed.
  Platform::TScopeGuard joinServer([&] {
    Socket::Wake(stop);
    server.join();
    Socket::Close(listener);
    Socket::CloseWaker(stop);
  });

  TIdHTTP client;
  client.ReadTimeout = 2000;  // a request sent again would wait for an answer that never comes
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(client.Get(url + "a"), "ok");
  // get() blocks until the server thread has stored the request. The thread does that before it
  // answers, so the value is there once the first Get has returned.
  EXPECT_EQ(firstRequest.get_future().get(), ExpectedRequest("/a", "127.0.0.1:" + std::to_string(port)));
  if (TestSupport::UnderWine()) {
    // Wine hands the client an aborted connection as an orderly close.
    TestSupport::ExpectThrowsMessage<Http::EHttpConnectionClosed>([&] { client.Get(url + "b"); },
                                                                  "Connection Closed Gracefully.");
  } else {
    // The error code may differ from run to run or between systems, so the message cannot be fixed
    // beforehand. The code is checked to be one that means a closed peer, and the expected text is
    // then built from it.
    try {
      client.Get(url + "b");
      ADD_FAILURE() << "the Get did not fail";
    } catch (const Http::EHttpSocketError& e) {
      EXPECT_TRUE(SocketErrors::PeerHadClosed(e.ErrorCode)) << e.Message();
      EXPECT_EQ(e.Message(),
                "Socket Error # " + std::to_string(e.ErrorCode) + "\r\n" + SocketErrors::Text(e.ErrorCode) + ".");
    }
  }
  EXPECT_EQ(client.ConnectionsOpened(), 1u);
  // No second connection came to send the request again.
  EXPECT_EQ(Socket::WaitReadable(listener, stop.Read, 0), 0);
}

// The client holds one connection at a time. Going to the second port closes the one to the first,
// so the way back needs a new connection there, number 1.
TEST(IdHTTPTest, AnotherPortClosesTheFirstConnection) {
  TLoopbackServer first(TLoopbackServer::Answers({Ok, Ok}));
  TLoopbackServer second(TLoopbackServer::Answers({Ok}));
  TIdHTTP client;
  client.Get(first.Url("/"));
  client.Get(second.Url("/"));
  // The server learns of the close on its own side a little later, so the test waits for the count
  // instead of reading it at once.
  EXPECT_TRUE(first.WaitFor([&] { return first.PeerCloses() == 1; })) << "first connection left open";
  client.Get(first.Url("/"));
  EXPECT_EQ(first.RequestConnections(), (std::vector<int>{0, 1}));
}

// Success decides how Result is read: as the return value of Get, or as the message of the
// exception it must throw.
struct TOutcome {
  const char* Name;
  std::string Answer;  // what the server sends after the request; then it closes
  std::string Result;  // the body, or the failure's message
  bool Success;
};

// A Get succeeds on a 2xx status, unless a Location header with a value comes along; an empty one
// is ignored. Redirects are not followed and end as failures. The status line becomes the message
// unchanged, with the double blank in "Seite  fehlt" kept. A 100 is skipped and the next answer
// read, while other 1xx answers are final, even with a 200 right behind them.
TEST(IdHTTPTest, OutcomeTable) {
  // The body ends by its length, by the last chunk or by the close. The chunks of 4 and 5 bytes
  // join to "Jobs run.". A close ends a body without a length properly, but with a length of 100
  // and 5 bytes received it is a failure.
  const std::vector<TOutcome> outcomes = {
      {"200 with a body", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nJobs run.\r\n", "Jobs run.\r\n", true},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", "", true},
      {"200 with Content-Length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", true},
      {"299", "HTTP/1.1 299 Whatever\r\nContent-Length: 1\r\n\r\nx", "x", true},
      {"200 with an empty Location", "HTTP/1.1 200 OK\r\nLocation: \r\nContent-Length: 1\r\n\r\nx", "x", true},
      {"200 with Location", "HTTP/1.1 200 OK\r\nLocation: /elsewhere\r\nContent-Length: 1\r\n\r\nx", "HTTP/1.1 200 OK",
       false},
      {"301", "HTTP/1.1 301 Moved Permanently\r\nLocation: http://example.org/\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently", false},
      {"302", "HTTP/1.1 302 Found\r\nLocation: /login\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 302 Found", false},
      {"304", "HTTP/1.1 304 Not Modified\r\n\r\n", "HTTP/1.1 304 Not Modified", false},
      {"401", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 401 Unauthorized", false},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", "HTTP/1.1 404 Not Found", false},
      {"odd reason phrase", "HTTP/1.1 404 Seite  fehlt (alt)\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 404 Seite  fehlt (alt)", false},
      {"500 with a close-delimited body", "HTTP/1.1 500 Internal Server Error\r\n\r\noops",
       "HTTP/1.1 500 Internal Server Error", false},
      {"100 then 200", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone", "done", true},
      {"101 nobody asked for", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n\x81\x02hi",
       "HTTP/1.1 101 Switching Protocols", false},
      {"100 then 101", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 101 Switching Protocols\r\n\r\n",
       "HTTP/1.1 101 Switching Protocols", false},
      {"102 then 200", "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone",
       "HTTP/1.1 102 Processing", false},
      {"103 then 200", "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 103 Early Hints", false},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nJobs\r\n5\r\n run.\r\n0\r\n\r\n",
       "Jobs run.", true},
      {"close-delimited", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil\r\nthe end", "until\r\nthe end",
       true},
      {"closed before the status line", "", "Connection Closed Gracefully.", false},
      {"closed inside the status line", "HTTP/1.1 2", "Connection Closed Gracefully.", false},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", "Connection Closed Gracefully.", false},
  };
  for (const TOutcome& o : outcomes) {
    SCOPED_TRACE(o.Name);
    // The connection closes when the handler returns, which is what ends the close-delimited
    // bodies and cuts the short ones. An empty Answer gives a close before the status line.
    TLoopbackServer server([&](TServerConnection& connection) {
      if (connection.ReadRequest()) connection.Send(o.Answer);
    });
    TIdHTTP client;
    if (o.Success) {
      EXPECT_EQ(client.Get(server.Url("/cron.php")), o.Result);
    } else {
      TestSupport::ExpectThrowsMessage<Exception>([&] { client.Get(server.Url("/cron.php")); }, o.Result);
    }
  }

  // Outcomes without a server.
  const std::pair<std::string, std::string> failures[] = {
      {"http://127.0.0.1:" + std::to_string(TestSupport::UnusedPort()) + "/cron.php",
       "Socket Error # " + std::to_string(SocketErrors::ConnectionRefused()) + "\r\nConnection refused."},
      {"http://no-such-host.invalid/cron.php", "Socket Error # 11001\r\nHost not found."},
      {"https://127.0.0.1/cron.php", "IOHandler value is not valid"},
      {"HTTPS://user:pw@127.0.0.1:8443/cron.php", "IOHandler value is not valid"},
      {"http://127.0.0.1:8x/cron.php", "'8x' is not a valid integer value"},
      {"ftp://127.0.0.1/cron.php", "'ftp://127.0.0.1/cron.php' is not an http URL"},
      {"127.0.0.1/cron.php", "'127.0.0.1/cron.php' is not an http URL"},
      {"", "'' is not an http URL"},
  };
  // ConnectionsOpened stays 0 in these rows: URLs that are refused never get as far as a
  // connection, and an attempt that fails is not counted. The code for a refused connection
  // depends on the system and is looked up, while the one for an unknown host is fixed at 11001.
  for (const auto& [url, message] : failures) {
    SCOPED_TRACE(url);
    TIdHTTP client;
    // The init-capture makes a plain reference out of the structured binding, which also works
    // where a lambda cannot capture a binding directly.
    TestSupport::ExpectThrowsMessage<Exception>([&client, &url = url] { client.Get(url); }, message);
    EXPECT_EQ(client.ConnectionsOpened(), 0u);
  }
}

// The outcome table compares messages through the base class; here the exact classes matter, since
// a caller can tell a bad status, an unsupported URL and a malformed port apart by them.
TEST(IdHTTPTest, FailureClassesAndStatus) {
  TLoopbackServer server(TLoopbackServer::Answers({"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", Ok}));
  TIdHTTP client;
  try {
    client.Get(server.Url("/"));
    ADD_FAILURE() << "no failure";
  } catch (const Http::EHttpProtocolError& e) {
    EXPECT_EQ(e.StatusCode, 404);
    EXPECT_STREQ(e.ClassName(), "EHttpProtocolError");
  }
  // A drained failure keeps the connection.
  EXPECT_EQ(client.Get(server.Url("/")), "ok");
  EXPECT_EQ(server.RequestConnections(), (std::vector<int>{0, 0}));
  EXPECT_THROW(client.Get("https://127.0.0.1/"), Http::EHttpUnsupported);
  EXPECT_THROW(client.Get("http://127.0.0.1:8x/"), EConvertError);
}

// A wait that ran out, with the system's code (110 on Linux, 10060 on Windows)
// and the client's own words.
std::string TimedOut() {
  return "Socket Error # " + std::to_string(SocketErrors::TimedOut()) + "\r\nConnection timed out.";
}

// Short bounds, so that the limits show in well under a second each.
Http::THttpLimits ShortLimits() {
  Http::THttpLimits limits;
  limits.ConnectTimeout = 2s;
  // Bounds a single wait for data, while ResponseTimeout bounds the answer as a whole. A server
  // that sends a byte each 20 ms stays within the 200 ms and is stopped by the 800 ms.
  limits.ReadWaitTimeout = 200ms;
  limits.ResponseTimeout = 800ms;
  limits.MaxBodyBytes = 1000;
  return limits;
}

// After a 1xx answer other than 100 the connection is not used again, even
// when the server keeps it open: after 101 it speaks another protocol, after
// the others the rest of the exchange is still on it.
TEST(IdHTTPTest, InformationalAnswersEndTheConnection) {
  const std::pair<std::string, std::string> answers[] = {
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n\r\n",
       "HTTP/1.1 101 Switching Protocols"},
      {"HTTP/1.1 102 Processing\r\n\r\n", "HTTP/1.1 102 Processing"},
      {"HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       "HTTP/1.1 103 Early Hints"},
  };
  for (const auto& [answer, statusLine] : answers) {
    SCOPED_TRACE(statusLine);
    TLoopbackServer server(TLoopbackServer::Answers({answer, Ok}));
    TIdHTTP client(ShortLimits());
    if (auto e = TestSupport::ExpectThrowsMessage<Http::EHttpProtocolError>([&] { client.Get(server.Url("/a")); },
                                                                            statusLine)) {
      // "HTTP/1.1 " takes nine characters, so the three from index 9 are the status code, such as
      // 101.
      EXPECT_EQ(e->StatusCode, std::stoi(statusLine.substr(9, 3)));
    }
    EXPECT_EQ(client.Get(server.Url("/b")), "ok");
    // The body alone would not show a mistake: behind the 103 a 200 with the same "ok" is still
    // waiting on the old connection. The connection numbers prove that the second answer was not
    // that leftover.
    EXPECT_EQ(server.RequestConnections(), (std::vector<int>{0, 1}));
    EXPECT_EQ(client.ConnectionsOpened(), 2u);
  }
}

// Misbehave runs on the first connection once the request has been read. If it returns without
// waiting for the client, the server closes.
struct TBoundCase {
  const char* Name;
  std::function<void(TServerConnection&)> Misbehave;
  std::string Message;
};

// Each row breaks one bound and expects the message that names it. The limits of 100 header lines
// and 8192 bytes a line are the defaults, since ShortLimits leaves them alone. A body announced as
// 5000 bytes is refused from its length, before a byte of it arrives; after a 404 the status line
// remains the message and the size is not reported.
TEST(IdHTTPTest, BoundsHoldAndTheClientWorksAfterwards) {
  const std::string timedOut = TimedOut();
  const std::vector<TBoundCase> cases = {
      {"never answers", [](TServerConnection& c) { c.WaitForPeerClose(); }, timedOut},
      {"stops inside the header",
       [](TServerConnection& c) {
         c.Send("HTTP/1.1 200 OK\r\nContent-");
         c.WaitForPeerClose();
       },
       timedOut},
      {"trickles forever",
       [](TServerConnection& c) {
         c.Send("HTTP/1.1 200 OK\r\nX: ");
         // Nothing here ends the header. The loop stops when a Send fails, which happens after the
         // client has given up and closed, or when Pause returns false.
         while (c.Send("a") && c.Pause(20ms)) {}
       },
       timedOut},
      {"stops inside the body",
       [](TServerConnection& c) {
         c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
         c.WaitForPeerClose();
       },
       timedOut},
      {"oversized body", [](TServerConnection& c) { c.Send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n"); },
       "Response body exceeds 1000 bytes"},
      {"endless chunked body",
       [](TServerConnection& c) {
         c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
         // Chunk sizes are hexadecimal, so 100 announces the 256 letters that follow. Three chunks
         // make 768 bytes, and the fourth would bring the body to 1024, past the limit of 1000.
         while (c.Send("100\r\n" + std::string(256, 'z') + "\r\n")) {}
       },
       "Response body exceeds 1000 bytes"},
      {"failure with an oversized body",
       [](TServerConnection& c) { c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 5000\r\n\r\n"); },
       "HTTP/1.1 404 Not Found"},
      {"header flood",
       [](TServerConnection& c) {
         c.Send("HTTP/1.1 200 OK\r\n");
         // The lines are short, far below the limit for one line, so it is their number that stops
         // the client.
         for (int i = 0; c.Send("X-Flood-" + std::to_string(i) + ": " + std::string(50, 'f') + "\r\n"); ++i) {}
       },
       "Response has more than 100 header lines"},
      {"endless header line",
       [](TServerConnection& c) {
         c.Send("HTTP/1.1 200 OK\r\nX: ");
         // No line end is ever sent, so the length of this one line is what breaks the bound.
         while (c.Send(std::string(4096, 'l'))) {}
       },
       "Response header line exceeds 8192 bytes"},
  };
  for (const TBoundCase& b : cases) {
    SCOPED_TRACE(b.Name);
    // The first connection misbehaves; later ones answer properly.
    TLoopbackServer server([&](TServerConnection& connection) {
      if (!connection.ReadRequest()) return;
      if (connection.Index() == 0) return b.Misbehave(connection);
      connection.Send(Ok);
      while (connection.ReadRequest()) connection.Send(Ok);
    });
    TIdHTTP client(ShortLimits());
    auto started = std::chrono::steady_clock::now();
    TestSupport::ExpectThrowsMessage<Exception>([&] { client.Get(server.Url("/cron.php")); }, b.Message);
    // Five seconds leave room for a slow machine, yet a client that fell back on the default wait
    // of a minute would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(client.Get(server.Url("/cron.php")), "ok");
    // After a broken bound the rest of the answer may still be on its way, so the connection is
    // given up and the same client goes on with a new one.
    EXPECT_EQ(server.RequestConnections(), (std::vector<int>{0, 1}));
  }
}

// The server reads the request and then stays silent until the client closes, so only the client's
// own time-out can end the Get. ReadTimeout is in milliseconds, and its initial 0 leaves the wait
// to the limits.
TEST(IdHTTPTest, ReadTimeoutShortensTheWait) {
  TLoopbackServer server([](TServerConnection& c) {
    if (c.ReadRequest()) c.WaitForPeerClose();
  });
  TIdHTTP client;  // default bounds: a minute a wait
  client.ReadTimeout = 100;
  TestSupport::ExpectThrowsMessage<Exception>([&] { client.Get(server.Url("/")); }, TimedOut());
}

}  // namespace
