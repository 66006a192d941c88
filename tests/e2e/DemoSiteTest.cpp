// The demo's stand-in web site, run as the real program and spoken to over a
// raw loopback socket.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/Process.h"
#include "tests/support/TempRoot.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::BuiltProgram;
using TestSupport::TBackground;

std::filesystem::path SiteProgram() { return BuiltProgram("demo/vexnor-demo-site"); }

// A blocking client connection with a deadline on every read.
class TConnection {
public:
  // Takes the port in host byte order and throws when no connection can be made. SOCK_CLOEXEC
  // keeps the socket out of programs that the tests start later.
  explicit TConnection(std::uint16_t port) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (FFd < 0 || ::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot connect to the demo site");
  }
  ~TConnection() { ::close(FFd); }
  // The destructor closes FFd, so a copy would close the same descriptor twice.
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
  // would end the whole test program. A failed ASSERT_EQ returns from Send alone, so the calling
  // test goes on.
  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // One response, framed by its Content-Length: the head (status line and
  // headers) and the body. Fails the test when it does not arrive in time.
  struct TResponse {
    // Ends with the line break of the last header, without the blank line that follows it.
    std::string Head;
    std::string Body;
  };
  TResponse ReadResponse() {
    TResponse response;
    std::size_t headEnd;
    // A head may arrive in several pieces, so the search is repeated over everything received so
    // far.
    while ((headEnd = FBuffer.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) throw std::runtime_error("connection ended inside a response head: " + FBuffer);
    }
    // Two of the four bytes stay with the head, so that a search for "\r\nName: value\r\n" also
    // finds the last header. For "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", headEnd is 34,
    // the head takes 36 bytes and the buffer keeps "hi".
    response.Head = FBuffer.substr(0, headEnd + 2);
    FBuffer.erase(0, headEnd + 4);
    std::smatch length;
    if (!std::regex_search(response.Head, length, std::regex("\r\nContent-Length: ([0-9]+)\r\n", std::regex::icase)))
      throw std::runtime_error("response without Content-Length: " + response.Head);
    const std::size_t size = std::stoul(length[1]);
    // Part of the body, or all of it, may have come along with the head, so the buffer is counted
    // before waiting for more.
    while (FBuffer.size() < size) {
      if (!Fill()) throw std::runtime_error("connection ended inside a response body");
    }
    response.Body = FBuffer.substr(0, size);
    FBuffer.erase(0, size);
    return response;
  }

  // Whether the server has closed the connection (with nothing more sent).
  bool ClosedByServer() { return !Fill() && FBuffer.empty(); }

private:
  // Waits up to 10 seconds for one piece of data and appends it to FBuffer. Returns false at the
  // end of the stream or on a receive error, and throws when the time runs out. The limit holds
  // for one call, not for a whole response.
  bool Fill() {
    pollfd fd{FFd, POLLIN, 0};
    if (::poll(&fd, 1, 10000) != 1) throw std::runtime_error("no answer from the demo site within 10 s");
    char chunk[4096];
    const ssize_t n = ::recv(FFd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    FBuffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int FFd = -1;
  // Bytes received but not yet handed out. What follows one response stays here for the next
  // ReadResponse, and ClosedByServer counts it as something more sent.
  std::string FBuffer;
};

// Extra headers must bring their own line ends, as in "Connection: close\r\n", because the last
// "\r\n" here is the blank line that ends the request.
std::string Get(const std::string& target, const std::string& extraHeaders = {}) {
  // The headers the service's client sends, Content-Type on a GET included.
  return "GET " + target + " HTTP/1.1\r\nContent-Type: text/html\r\nHost: 127.0.0.1\r\nAccept: text/html, */*\r\n" +
         "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n" + extraHeaders + "\r\n";
}

// Runs a separate site process for each test, so visits count from 1 every time. Port 0 leaves the
// choice of a free port to the system, and SetUp learns it from the announcement.
class DemoSite : public ::testing::Test {
protected:
  void SetUp() override {
    // The site announces its port on standard output, here the report pipe.
    Site = std::make_unique<TBackground>(SiteProgram(), std::vector<std::string>{"--port", "0"}, STDOUT_FILENO);
    std::smatch match;
    const std::regex listening("^listening on 127\\.0\\.0\\.1:([0-9]+)\n$");
    // Waiting for the line end makes sure the port number is complete before it is parsed.
    const bool announced = Site->WaitForReport("\n");
    const std::string out = Site->Reported();
    // The whole output has to be this one line. On a failure here the test body is skipped, but
    // TearDown still runs.
    ASSERT_TRUE(announced && std::regex_match(out, match, listening))
        << "the site did not announce its port; stdout: " << out << "\nstderr: " << Site->Err();
    Port = static_cast<std::uint16_t>(std::stoi(match[1]));
  }

  void TearDown() override {
    // Empty when a test has already stopped the site and reset the pointer, so the site is not
    // stopped twice.
    if (Site) {
      EXPECT_EQ(Site->Stop(SIGTERM), 0) << Site->Err();
    }
  }

  // Declared before Site and so destroyed after it.
  TestSupport::TTempRoot Root;
  std::unique_ptr<TBackground> Site;
  std::uint16_t Port = 0;
};

TEST_F(DemoSite, AnswersThePageOnOneConnectionCountingVisits) {
  TConnection connection(Port);
  const std::regex body("cron ran: visit ([0-9]+) at [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
  for (int visit = 1; visit <= 2; ++visit) {
    connection.Send(Get("/vexnor/admin/cron.php"));
    const auto response = connection.ReadResponse();
    EXPECT_EQ(response.Head.substr(0, 17), "HTTP/1.1 200 OK\r\n") << response.Head;
    EXPECT_EQ(response.Head.find("Connection: close"), std::string::npos) << response.Head;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(response.Body, match, body)) << response.Body;
    EXPECT_EQ(match[1], std::to_string(visit));
  }

  // Another path on the same connection: 404, and the connection stays open.
  connection.Send(Get("/vexnor/admin/other.php"));
  EXPECT_EQ(connection.ReadResponse().Head.substr(0, 24), "HTTP/1.1 404 Not Found\r\n");
  // A query string still names the page.
  connection.Send(Get("/vexnor/admin/cron.php?run=1"));
  // Visit 3 shows that the 404 before it was not counted.
  EXPECT_EQ(connection.ReadResponse().Body.substr(0, 23), "cron ran: visit 3 at 20");

  // The log is read after the site has ended, when nothing more can be added to it.
  EXPECT_EQ(Site->Stop(SIGTERM), 0);
  const std::string log = Site->Err();
  Site.reset();
  EXPECT_NE(log.find("\"GET /vexnor/admin/cron.php HTTP/1.1\" visit 1 -> 200\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\"GET /vexnor/admin/cron.php HTTP/1.1\" visit 2 -> 200\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\"GET /vexnor/admin/other.php HTTP/1.1\" -> 404\n"), std::string::npos) << log;
}

TEST_F(DemoSite, ClosesWhenAskedAndOnBadRequests) {
  {
    TConnection connection(Port);
    connection.Send(Get("/vexnor/admin/cron.php", "Connection: close\r\n"));
    const auto response = connection.ReadResponse();
    EXPECT_NE(response.Head.find("\r\nConnection: close\r\n"), std::string::npos) << response.Head;
    EXPECT_TRUE(connection.ClosedByServer());
  }
  {
    TConnection connection(Port);
    connection.Send("NOT A REQUEST\r\n\r\n");
    EXPECT_EQ(connection.ReadResponse().Head.substr(0, 26), "HTTP/1.1 400 Bad Request\r\n");
    EXPECT_TRUE(connection.ClosedByServer());
  }
  {
    // Only GET is served on the page.
    TConnection connection(Port);
    // The three body bytes match the Content-Length, so the method is the reason for the refusal.
    connection.Send("POST /vexnor/admin/cron.php HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
    const auto response = connection.ReadResponse();
    EXPECT_EQ(response.Head.substr(0, 33), "HTTP/1.1 405 Method Not Allowed\r\n");
    EXPECT_NE(response.Head.find("\r\nAllow: GET\r\n"), std::string::npos) << response.Head;
  }
  // The refused requests counted no visit.
  TConnection connection(Port);
  // Visit 1 was the request with "Connection: close" in the first block, so this one must be
  // number 2.
  connection.Send(Get("/vexnor/admin/cron.php"));
  EXPECT_EQ(connection.ReadResponse().Body.substr(0, 18), "cron ran: visit 2 ");
}

TEST_F(DemoSite, ListensOnLoopbackOnly) {
  // The kernel's table of TCP sockets: the listening one (state 0A) must be
  // bound to 127.0.0.1 (0100007F), never to every address.
  std::ifstream table("/proc/net/tcp");
  ASSERT_TRUE(table) << "no /proc/net/tcp";
  char port[8];
  // The table writes ports as four upper-case hex digits: 8080 appears as 1F90.
  std::snprintf(port, sizeof port, "%04X", Port);
  std::string line, localAddress;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // A local field such as "0100007F:1F90" has 8 address digits, a colon and 4 port digits, 13 in
    // all. The table's heading line fails the state test. With no match localAddress stays empty
    // and the comparison below fails.
    if (state == "0A" && local.size() == 13 && local.substr(9) == port) localAddress = local.substr(0, 8);
  }
  EXPECT_EQ(localAddress, "0100007F");
}

TEST_F(DemoSite, EndsCleanlyWithOpenConnectionsOnSigint) {
  TConnection idle(Port);
  TConnection busy(Port);
  busy.Send(Get("/vexnor/admin/cron.php"));
  // Reading the answer proves that the site has served this connection before the signal comes;
  // the idle one has sent nothing.
  busy.ReadResponse();
  EXPECT_EQ(Site->Stop(SIGINT, 10s), 0) << Site->Err();
  Site.reset();
  EXPECT_TRUE(idle.ClosedByServer());
  EXPECT_TRUE(busy.ClosedByServer());
}

// Needs no fixture, since the program must end by itself with the usage text. The port has to be
// plain digits from 0 to 65535: signs, blanks, a hex prefix, trailing letters and a number beyond
// 64 bits are all refused.
TEST(DemoSiteArguments, RefusesBadArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "65536"}, {"--port", "-1"},
      {"--port", "80x"},   {"--port", ""},
      {"--port"},          {"--address", "0.0.0.0"},
      {"--port", "+80"},   {"--port", " 80"},
      {"--port", "0x50"},  {"--port", "99999999999999999999"},
  };
  for (const auto& args : cases) {
    const auto result = TestSupport::Run(SiteProgram(), args, {}, 10s);
    EXPECT_EQ(result.ExitCode, 2) << args.back();
    EXPECT_NE(result.Err.find("usage: vexnor-demo-site"), std::string::npos) << result.Err;
    // No "listening on" line may appear.
    EXPECT_EQ(result.Out, "");
  }
}

}  // namespace
