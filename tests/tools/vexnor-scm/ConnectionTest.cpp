// The manager's end of a socket, over a real socket pair.
#include "tools/vexnor-scm/Connection.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <optional>
#include <string>

#include "platform/runtime/UniqueFd.h"

namespace {

using ScmTool::TConnection;
using TResult = Scm::TFrameBuffer::TResult;

// Builds one whole message as it travels on the socket: four bytes in front, then the payload
// holding the type and the name.
std::string Frame(const std::string& name) {
  return Scm::TMessageWriter(Scm::TMessageType::QueryRequest).Add(name).Frame();
}

// Expects a payload without the four leading bytes. The type must be read before the name, but its
// value is not checked; a failed read gives a marker text, so a comparison shows it instead of a
// stale name.
std::string NameOf(std::string payload) {
  Scm::TMessageReader reader(std::move(payload));
  Scm::TMessageType type{};
  std::string name;
  return reader.Type(type) && reader.Get(name) ? name : "(malformed)";
}

// The manager's end (non-blocking, owned by the connection) and the peer's.
class ConnectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    int pair[2];
    // SOCK_NONBLOCK applies to both ends, so the peer's calls in the tests don't wait either. A
    // failure here keeps the test body from running with an empty Link.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
    Link.emplace(Platform::TUniqueFd(pair[0]));
    Peer.Reset(pair[1]);
  }
  void PeerSends(const std::string& bytes) {
    // The peer's end is non-blocking, so everything must fit into the socket buffer in one call; a
    // short send counts as a failure.
    ASSERT_EQ(::send(Peer.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  std::optional<TConnection> Link;
  Platform::TUniqueFd Peer;
};

TEST_F(ConnectionTest, FramesSentBeforeThePeersEndAreTakenInOrderAfterIt) {
  // Many frames and a last one cut short, then the end.
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += Frame("Svc" + std::to_string(i));
  const std::string cut = Frame("Cut");
  // Five bytes are the four leading ones and a single byte of payload, so this frame can never be
  // completed.
  PeerSends(bytes + cut.substr(0, 5));
  // Closing before the first Receive leaves data and end waiting together; bytes already sent stay
  // readable.
  Peer.Reset();

  EXPECT_EQ(Link->Receive(1 << 20), TConnection::TReceived::Ended);
  EXPECT_TRUE(Link->ReadEnded());
  std::string payload;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(Link->Next(payload), TResult::Frame) << i;
    EXPECT_EQ(NameOf(payload), "Svc" + std::to_string(i));
  }
  EXPECT_EQ(Link->Next(payload), TResult::Incomplete);
  EXPECT_EQ(Link->Buffered(), 5u);
  // Nothing is read after the end.
  EXPECT_EQ(Link->Receive(1 << 20), TConnection::TReceived::Ended);
}

TEST_F(ConnectionTest, ReceiveStopsAtItsLimitAndGoesOnWhereItStopped) {
  std::string bytes;
  for (int i = 0; i < 2000; ++i) bytes += Frame("Svc" + std::to_string(i));
  PeerSends(bytes);
  EXPECT_EQ(Link->Receive(100), TConnection::TReceived::Full);
  // One read's worth at most beyond the limit.
  EXPECT_LT(Link->Buffered(), 100u + 4096u);
  std::string payload;
  int taken = 0;
  for (;;) {
    while (Link->Next(payload) == TResult::Frame) EXPECT_EQ(NameOf(payload), "Svc" + std::to_string(taken++));
    // The call that reports Drained may itself have brought in bytes, so frames are taken once
    // more after the loop.
    if (Link->Receive(100) == TConnection::TReceived::Drained) break;
  }
  while (Link->Next(payload) == TResult::Frame) EXPECT_EQ(NameOf(payload), "Svc" + std::to_string(taken++));
  EXPECT_EQ(taken, 2000);
  EXPECT_EQ(Link->Buffered(), 0u);
  EXPECT_FALSE(Link->ReadEnded());
}

TEST_F(ConnectionTest, WhatTheSocketCannotTakeIsQueuedAndSentOnceThePeerReads) {
  const std::string big(1 << 20, 'x');
  Link->Send(big);
  // Both bounds matter: part of the data must have gone out at once and part must be left, or the
  // queue would not be tested.
  ASSERT_GT(Link->Queued(), 0u);
  ASSERT_LT(Link->Queued(), big.size());
  std::string got;
  char buffer[65536];
  while (got.size() < big.size()) {
    pollfd readable{Peer.Get(), POLLIN, 0};
    // The timeout of ten seconds turns a stalled transfer into a failure instead of a hang.
    ASSERT_EQ(::poll(&readable, 1, 10000), 1) << "nothing more arrived after " << got.size() << " bytes";
    ssize_t n = ::recv(Peer.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<std::size_t>(n));
    // The peer's read has just made room. Without this call the queued rest would never leave, and
    // the next poll would time out.
    Link->Flush();
  }
  EXPECT_EQ(got, big);
  EXPECT_EQ(Link->Queued(), 0u);
}

TEST_F(ConnectionTest, APeerThatIsGoneGetsNothingAndNothingPilesUpForIt) {
  Peer.Reset();
  Link->Send(Frame("Lost"));
  EXPECT_TRUE(Link->WriteEnded());
  EXPECT_EQ(Link->Queued(), 0u);
  Link->Send(Frame("AlsoLost"));
  EXPECT_EQ(Link->Queued(), 0u);
  // The socket stays open until closed: its end is still there to read.
  EXPECT_TRUE(Link->Open());
  EXPECT_EQ(Link->Receive(1 << 20), TConnection::TReceived::Ended);
  Link->Close();
  EXPECT_FALSE(Link->Open());
  EXPECT_EQ(Link->Fd(), -1);
}

TEST_F(ConnectionTest, AfterItsOwnEndThePeerReadsWhatWasSentThenTheEnd) {
  Link->Send(Frame("Last"));
  Link->ShutdownWrite();
  EXPECT_TRUE(Link->WriteEnded());
  char buffer[256];
  ssize_t n = ::recv(Peer.Get(), buffer, sizeof buffer, 0);
  // Guards the subtraction below: with n under 4, n - 4 would turn into a huge unsigned length.
  ASSERT_GT(n, 4);
  EXPECT_EQ(NameOf(std::string(buffer + 4, static_cast<std::size_t>(n - 4))), "Last");
  // Zero means end of stream; were the connection's side still open for writing, this non-blocking
  // read would return -1.
  EXPECT_EQ(::recv(Peer.Get(), buffer, sizeof buffer, 0), 0);
}

}  // namespace
