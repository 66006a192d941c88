/*
 * Exercises the loopback server over real sockets, with a raw client that sends exact bytes and
 * reads until the server closes. The tests cover the order and recording of scripted answers, the
 * independence of connections from each other, and a destructor that must cut short whatever a
 * handler is blocked in. Where the order of events matters, they wait on the server's own counters
 * instead of sleeping.
 */
#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using TestSupport::TLoopbackServer;
using TestSupport::TRecordedRequest;
using TestSupport::TScriptedResponse;
using TestSupport::TServerConnection;
namespace Socket = TestSupport::LoopbackSocket;

const std::string Request = "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// A client connection of raw bytes, which can also be a peer that never reads.
class TRawClient {
public:
  explicit TRawClient(std::uint16_t port) : FSocket(Socket::Connect(port)), FNever(Socket::MakeWaker()) {}
  ~TRawClient() {
    Close();
    Socket::CloseWaker(FNever);
  }
  TRawClient(const TRawClient&) = delete;
  TRawClient& operator=(const TRawClient&) = delete;

  void Send(const std::string& bytes) {
    // ASSERT_EQ needs a function returning void; a failure leaves Send, but the calling test goes
    // on.
    ASSERT_EQ(Socket::Send(FSocket, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
  }
  // All the server sends until it closes the connection; nothing when it has
  // not closed it within 10 s.
  std::optional<std::string> ReadToEnd() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string received;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The timeout is worked out anew each round, so the 10 s cover the whole read and not each
      // piece.
      if (left.count() <= 0 || Socket::WaitReadable(FSocket, FNever.Read, static_cast<int>(left.count())) != 1)
        return std::nullopt;
      char buffer[4096];
      const long n = Socket::Receive(FSocket, buffer, sizeof buffer);
      // An orderly close and a failed receive both end the read, returning what came before.
      if (n <= 0) return received;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }
  void Close() {
    if (FSocket != Socket::None) Socket::Close(FSocket);
    // Marks the socket as closed, so that the destructor's own Close after an explicit one does
    // nothing.
    FSocket = Socket::None;
  }

private:
  Socket::TSocket FSocket;
  Socket::TWaker FNever;  // never woken: the reads wait on the socket alone
};

TEST(LoopbackServerTest, ScriptedAnswersFollowTheRequestsAndACloseEndsTheConnection) {
  TLoopbackServer server([](const TRecordedRequest& request, std::size_t index) {
    TScriptedResponse response = TLoopbackServer::Ok(std::to_string(index));
    // True only when the request starts with this text; the space after the path keeps out longer
    // ones such as "/lasting".
    response.Close = request.Bytes.rfind("GET /last ", 0) == 0;
    return response;
  });
  // The odd spacing shows that heads are recorded byte for byte, not parsed and rebuilt.
  const std::string last = "GET /last HTTP/1.1\r\nX-Odd:  spaced \r\n\r\n";
  TRawClient first(server.Port());
  // Two heads in one send must still be split into two requests. The second client sends them
  // separately, and its answers carry on at 2 and 3 because the index counts across connections.
  first.Send(Request + last);
  EXPECT_EQ(first.ReadToEnd(), TLoopbackServer::Ok("0").Bytes + TLoopbackServer::Ok("1").Bytes);
  TRawClient second(server.Port());
  second.Send(Request);
  second.Send(last);
  EXPECT_EQ(second.ReadToEnd(), TLoopbackServer::Ok("2").Bytes + TLoopbackServer::Ok("3").Bytes);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  const std::string heads[] = {Request, last, Request, last};
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].Bytes, heads[i]) << i;
  EXPECT_EQ(server.RequestConnections(), (std::vector<int>{0, 0, 1, 1}));
}

TEST(LoopbackServerTest, AConnectionWhoseHandlerWaitsHoldsUpNoOther) {
  TLoopbackServer server([](TServerConnection& connection) {
    if (!connection.ReadRequest()) return;
    if (connection.Index() == 0) {
      connection.WaitForPeerClose();
      return;
    }
    connection.Send(TLoopbackServer::Ok("second").Bytes);
  });
  TRawClient waiting(server.Port());
  waiting.Send(Request);
  // Only when this request is recorded does the second client connect, so the waiting one surely
  // has index 0.
  ASSERT_TRUE(server.WaitForRequests(1));
  TRawClient answered(server.Port());
  answered.Send(Request);
  EXPECT_EQ(answered.ReadToEnd(), TLoopbackServer::Ok("second").Bytes);
  // The answered connection was ended by the server after its handler returned, so it does not
  // count as a peer's close.
  EXPECT_EQ(server.PeerCloses(), 0);
  waiting.Close();
  EXPECT_TRUE(server.WaitFor([&] { return server.PeerCloses() == 1; }));
}

// However its handler waits, the server stops at once when it is destroyed,
// and the connection ends.
TEST(LoopbackServerTest, DestructionEndsEveryWait) {
  auto handling = [](TLoopbackServer::THandler handler) { return std::make_unique<TLoopbackServer>(handler); };
  const struct {
    const char* Name;
    std::function<std::unique_ptr<TLoopbackServer>()> Make;
    std::optional<std::string> Received;  // what the client gets, when it matters
  } cases[] = {
      {"sending to a peer that never reads",
       [&] {
         return handling([](TServerConnection& connection) {
           // Sends until the buffers between the two sides are full and Send blocks; the loop ends
           // when the shutdown makes Send return false. How much fits varies, so this case expects
           // no particular text.
           while (connection.Send(std::string(65536, 'x'))) {}
         });
       },
       std::nullopt},
      {"waiting for a request", [&] { return handling([](TServerConnection& c) { c.ReadRequest(); }); }, ""},
      {"waiting for the peer to close", [&] { return handling([](TServerConnection& c) { c.WaitForPeerClose(); }); },
       ""},
      {"delaying a scripted answer",
       [] {
         return std::make_unique<TLoopbackServer>([](const TRecordedRequest&, std::size_t) {
           TScriptedResponse response = TLoopbackServer::Ok("late");
           // Far longer than the 5 s allowed below, so the case passes only if the destructor
           // interrupts the delay.
           response.Delay = 60s;
           return response;
         });
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto server = c.Make();
    TRawClient client(server->Port());
    client.Send(Request);
    // Without this the server could be destroyed before it had accepted the connection, and no
    // handler would be running.
    ASSERT_TRUE(server->WaitFor([&] { return server->ConnectionsAccepted() == 1; }));
    // Destroyed on another thread so that a hang shows as a failure after 5 s. Even then the test
    // ends only when the destructor returns, because the future of std::async waits for its task.
    auto destroyed = std::async(std::launch::async, [&server] { server.reset(); });
    ASSERT_EQ(destroyed.wait_for(5s), std::future_status::ready) << "the server did not stop";
    // The server is gone by now, so this reads what was already sent, up to the end of the
    // connection.
    const auto received = client.ReadToEnd();
    ASSERT_TRUE(received.has_value()) << "the connection was left open";
    if (c.Received) {
      EXPECT_EQ(*received, *c.Received);
    }
  }
}

}  // namespace
