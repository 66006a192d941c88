// The wire protocol's frames and payloads: round trips, cuts at any byte and
// what a hostile peer may send.
#include "platform/scm/ScmProtocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Feeds a status frame byte by byte, as a stream socket may deliver it. Next must hold back until
// the final byte, whatever boundary the data was cut at.
TEST(ScmProtocolTest, FramesRoundTripAndCutAtAnyBoundary) {
  const DWORD accepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, accepted, 0, 0, 0, 5000};
  std::string frame = Scm::TMessageWriter(Scm::TMessageType::Status).Add(std::string("Svc")).Add(status).Frame();
  Scm::TFrameBuffer buffer;
  std::string payload;
  for (char c : frame) {
    EXPECT_EQ(buffer.Next(payload), Scm::TFrameBuffer::TResult::Incomplete);
    buffer.Append(&c, 1);
  }
  // An assertion, because the reader below has nothing to decode without a whole payload.
  ASSERT_EQ(buffer.Next(payload), Scm::TFrameBuffer::TResult::Frame);
  Scm::TMessageReader reader(payload);
  Scm::TMessageType type{};
  std::string name;
  SERVICE_STATUS decoded;
  ASSERT_TRUE(reader.Type(type) && reader.Get(name) && reader.Get(decoded));
  // Nothing may be left over: the reader has consumed as many bytes as the writer produced.
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(type, Scm::TMessageType::Status);
  EXPECT_EQ(name, "Svc");
  EXPECT_EQ(decoded.dwWaitHint, 5000u);
  EXPECT_EQ(decoded.dwControlsAccepted, accepted);
}

// Takes zero, both signs and both ends of the range through one message, then reads once more to
// show that a read past the end fails instead of inventing a value.
TEST(ScmProtocolTest, SixtyFourBitValuesRoundTrip) {
  const std::int64_t values[] = {0, 1, -1, 1797580800123, INT64_MIN, INT64_MAX, 0x00000001FFFFFFFF};
  Scm::TMessageWriter writer(Scm::TMessageType::Reply);
  for (std::int64_t value : values) writer.AddInt64(value);
  std::string frame = writer.Frame();
  // Skips the four-byte length, which belongs to the frame and not to the payload.
  Scm::TMessageReader reader(frame.substr(4));
  Scm::TMessageType type{};
  ASSERT_TRUE(reader.Type(type));
  for (std::int64_t value : values) {
    std::int64_t decoded = 0;
    ASSERT_TRUE(reader.Get(decoded));
    EXPECT_EQ(decoded, value);
  }
  EXPECT_TRUE(reader.AtEnd());
  std::int64_t past = 0;
  EXPECT_FALSE(reader.Get(past));
}

// Ties MaxHistory to MaxMessageSize: a reply with the full history must stay within the cap on one
// message.
TEST(ScmProtocolTest, AHistoryReplyAtItsLargestFitsOneFrame) {
  Scm::TMessageWriter reply(Scm::TMessageType::Reply);
  reply.Add(DWORD{0}).Add(SERVICE_STATUS{}).Add(DWORD{0}).Add(static_cast<DWORD>(Scm::MaxHistory));
  for (std::size_t i = 0; i < Scm::MaxHistory; ++i) reply.Add(SERVICE_STATUS{});
  for (std::size_t i = 0; i < Scm::MaxHistory; ++i) reply.AddInt64(1797580800123);
  EXPECT_LE(reply.Size(), Scm::MaxMessageSize);
}

// Each case lies about a length. Reads before the lie succeed, the read that meets it fails, and
// the reader then refuses further reads.
TEST(ScmProtocolTest, MalformedPayloadsAndOversizedFramesAreRefused) {
  // A string whose length runs past the payload.
  Scm::TMessageReader shortString(
      std::string("\x02\x00\x00\x00\xff\x00\x00\x00"
                  "ab",
                  10));
  Scm::TMessageType type{};
  std::string text;
  EXPECT_TRUE(shortString.Type(type));
  EXPECT_FALSE(shortString.Get(text));
  DWORD value = 0;
  EXPECT_FALSE(shortString.Get(value));  // stays failed

  // A list that claims more strings than the payload could hold.
  Scm::TMessageReader hugeList(std::string("\xff\xff\xff\x0f", 4));
  std::vector<std::string> texts;
  // Four bytes of payload are the count itself, so not even one string could follow.
  EXPECT_FALSE(hugeList.Get(texts));

  Scm::TFrameBuffer buffer;
  buffer.Append("\x01\x00\x01\x00", 4);  // 65537 bytes: beyond the cap
  std::string payload;
  // Bad, not Incomplete: waiting for more bytes could not make this length acceptable.
  EXPECT_EQ(buffer.Next(payload), Scm::TFrameBuffer::TResult::Bad);
}

}  // namespace
