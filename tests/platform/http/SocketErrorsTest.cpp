#include "platform/http/SocketErrors.h"

#include <gtest/gtest.h>

namespace {

// The client's words are the same on every system; only the codes differ.
TEST(SocketErrors, OwnWordsForTheSystemsCodes) {
#ifdef _WIN32
  const int refused = 10061, timedOut = 10060, reset = 10054;
#else
  const int refused = 111, timedOut = 110, reset = 104;
#endif
  EXPECT_EQ(SocketErrors::ConnectionRefused(), refused);
  EXPECT_EQ(SocketErrors::TimedOut(), timedOut);
  EXPECT_EQ(SocketErrors::Text(refused), "Connection refused");
  EXPECT_EQ(SocketErrors::Text(timedOut), "Connection timed out");
  EXPECT_EQ(SocketErrors::Text(reset), "Connection reset by peer");
  EXPECT_TRUE(SocketErrors::PeerHadClosed(reset));
  EXPECT_FALSE(SocketErrors::PeerHadClosed(refused));
}

}  // namespace
