/*
 * Checks three things: how an image path is split into arguments, which error a control code earns
 * in a given service state, and how messages survive or fail on the wire. The first two are tables
 * whose rows each go through a single call, so a new rule needs only a new row. The wire tests
 * send values through the writer, cut or corrupt the bytes, and read them back. Reads must follow
 * the order of the adds, because the reader walks the payload from front to back.
 */
#include "platform/scm/ImagePath.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/scm/ControlRules.h"
#include "platform/scm/ScmProtocol.h"

namespace {

// An empty Expected means no argument at all. That differs from an empty argument, which a bare
// pair of quotes yields as an element of its own.
struct TSplitCase {
  const char* ImagePath;
  std::vector<std::string> Expected;
};

// Quotes group blanks and vanish, and can open in the middle of an argument: a"b c"d becomes ab
// cd. Backslashes count only before a quote: two of them give one backslash and the quote still
// groups, one of them gives a literal quote. No shell is involved, so ;rm, $HOME and backquotes
// stay plain text. A quote left open runs to the end of the text.
TEST(ImagePathTest, SplitsLikeAWindowsCommandLine) {
  const TSplitCase cases[] = {
      {"", {}},
      {"   ", {}},
      {"/usr/bin/svc", {"/usr/bin/svc"}},
      {"\"/opt/my dir/svc\"", {"/opt/my dir/svc"}},
      {"\"/opt/my dir/svc\" -a  b", {"/opt/my dir/svc", "-a", "b"}},
      {"/bin/svc \"one two\" three", {"/bin/svc", "one two", "three"}},
      {"/bin/svc a\"b c\"d", {"/bin/svc", "ab cd"}},
      {"/bin/svc \"\"", {"/bin/svc", ""}},
      {"/bin/svc a\\\\\"b c\"", {"/bin/svc", "a\\b c"}},   // 2n backslashes + quote
      {"/bin/svc a\\\"b", {"/bin/svc", "a\"b"}},            // 2n+1 backslashes + quote
      {"/bin/svc a\\b\\\\c", {"/bin/svc", "a\\b\\\\c"}},     // plain backslashes stay
      {"/bin/svc \"say \"\"hi\"\"\"", {"/bin/svc", "say \"hi\""}},
      {"/bin/svc ;rm -rf $HOME `x` |y", {"/bin/svc", ";rm", "-rf", "$HOME", "`x`", "|y"}},
      {"\"C:\\dir\\svc.exe\" /x", {"C:\\dir\\svc.exe", "/x"}},
      {"\t/bin/svc\targ", {"/bin/svc", "arg"}},
      {"\"/unterminated path", {"/unterminated path"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Scm::SplitImagePath(c.ImagePath), c.Expected) << c.ImagePath;
}

// State and Accepted stand for the service's last report, Code for the control sent to it.
// Expected is 0 when the control may go through, otherwise the error for the caller.
struct TRuleCase {
  DWORD State;
  DWORD Accepted;
  DWORD Code;
  DWORD Expected;
};

// The range of the code is checked before the state: 0 is an invalid parameter even while a stop
// is pending. A running service needs the matching accept bit for stop, pause, continue and
// shutdown, but none for interrogate or for codes 128 to 255. So 200 passes with a mask of 0,
// while 127 is an unknown control whatever the mask holds.
TEST(ControlRulesTest, AcceptsWhatTheLastReportAccepts) {
  const DWORD all = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
  const TRuleCase cases[] = {
      {SERVICE_RUNNING, all, SERVICE_CONTROL_STOP, 0},
      {SERVICE_RUNNING, all, SERVICE_CONTROL_PAUSE, 0},
      {SERVICE_PAUSED, all, SERVICE_CONTROL_CONTINUE, 0},
      {SERVICE_RUNNING, all, SERVICE_CONTROL_SHUTDOWN, 0},
      {SERVICE_RUNNING, SERVICE_ACCEPT_STOP, SERVICE_CONTROL_PAUSE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {SERVICE_RUNNING, SERVICE_ACCEPT_STOP, SERVICE_CONTROL_CONTINUE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {SERVICE_RUNNING, SERVICE_ACCEPT_STOP, SERVICE_CONTROL_SHUTDOWN, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {SERVICE_RUNNING, SERVICE_ACCEPT_PAUSE_CONTINUE, SERVICE_CONTROL_STOP, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {SERVICE_RUNNING, 0, SERVICE_CONTROL_INTERROGATE, 0},
      {SERVICE_RUNNING, 0, 200, 0},
      {SERVICE_RUNNING, 0, 128, 0},
      {SERVICE_RUNNING, 0, 255, 0},
      {SERVICE_START_PENDING, 0, SERVICE_CONTROL_INTERROGATE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {SERVICE_START_PENDING, 0, 200, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {SERVICE_START_PENDING, 0, SERVICE_CONTROL_STOP, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      // Start and stop pending refuse everything, whatever the report accepts.
      {SERVICE_START_PENDING, all, SERVICE_CONTROL_STOP, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {SERVICE_START_PENDING, all, SERVICE_CONTROL_INTERROGATE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {SERVICE_STOP_PENDING, all, SERVICE_CONTROL_STOP, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {SERVICE_STOP_PENDING, all, SERVICE_CONTROL_PAUSE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {SERVICE_STOP_PENDING, all, SERVICE_CONTROL_CONTINUE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {SERVICE_STOP_PENDING, all, SERVICE_CONTROL_INTERROGATE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {SERVICE_STOP_PENDING, all, SERVICE_CONTROL_SHUTDOWN, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {SERVICE_STOP_PENDING, all, 200, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {SERVICE_STOP_PENDING, 0, SERVICE_CONTROL_INTERROGATE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      // Pause and continue pending go by the controls they accept.
      {SERVICE_PAUSE_PENDING, all, SERVICE_CONTROL_STOP, 0},
      {SERVICE_PAUSE_PENDING, all, SERVICE_CONTROL_CONTINUE, 0},
      {SERVICE_CONTINUE_PENDING, all, SERVICE_CONTROL_PAUSE, 0},
      {SERVICE_CONTINUE_PENDING, all, SERVICE_CONTROL_INTERROGATE, 0},
      {SERVICE_PAUSE_PENDING, SERVICE_ACCEPT_STOP, SERVICE_CONTROL_CONTINUE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {SERVICE_CONTINUE_PENDING, 0, SERVICE_CONTROL_STOP, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {SERVICE_STOP_PENDING, all, 0, ERROR_INVALID_PARAMETER},
      {SERVICE_RUNNING, all, 0, ERROR_INVALID_PARAMETER},
      {SERVICE_RUNNING, all, 256, ERROR_INVALID_PARAMETER},
      {SERVICE_RUNNING, all, 6, ERROR_INVALID_SERVICE_CONTROL},
      {SERVICE_RUNNING, all, 127, ERROR_INVALID_SERVICE_CONTROL},
  };
  for (const auto& c : cases) {
    SERVICE_STATUS status;
    status.dwCurrentState = c.State;
    status.dwControlsAccepted = c.Accepted;
    EXPECT_EQ(Scm::ControlAcceptError(status, c.Code), c.Expected)
        << "state " << c.State << " accepted " << c.Accepted << " code " << c.Code;
  }
}

// The buffer is asked before each byte goes in, so every proper prefix of the frame, the empty one
// included, must answer Incomplete. Only the last byte completes it.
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
  ASSERT_EQ(buffer.Next(payload), Scm::TFrameBuffer::TResult::Frame);
  Scm::TMessageReader reader(payload);
  Scm::TMessageType type{};
  std::string name;
  SERVICE_STATUS decoded;
  // The chain reads in the order in which the writer added: type, name, status. A read out of turn
  // would take another field's bytes for its own.
  ASSERT_TRUE(reader.Type(type) && reader.Get(name) && reader.Get(decoded));
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(type, Scm::TMessageType::Status);
  EXPECT_EQ(name, "Svc");
  EXPECT_EQ(decoded.dwWaitHint, 5000u);
  EXPECT_EQ(decoded.dwControlsAccepted, accepted);
}

TEST(ScmProtocolTest, SixtyFourBitValuesRoundTrip) {
  // The last value has its low 32 bits all set and one bit above them, so halves that are swapped
  // or sign-extended on the way would show.
  const std::int64_t values[] = {0, 1, -1, 1797580800123, INT64_MIN, INT64_MAX, 0x00000001FFFFFFFF};
  Scm::TMessageWriter writer(Scm::TMessageType::Reply);
  for (std::int64_t value : values) writer.AddInt64(value);
  std::string frame = writer.Frame();
  // The reader takes a payload, so the four bytes of length in front of it are cut off here.
  // TFrameBuffer does that in the test above.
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

// Builds the longest history reply, with MaxHistory statuses and as many times behind the fixed
// fields. Raising MaxHistory too far for MaxMessageSize fails here.
TEST(ScmProtocolTest, AHistoryReplyAtItsLargestFitsOneFrame) {
  Scm::TMessageWriter reply(Scm::TMessageType::Reply);
  reply.Add(DWORD{0}).Add(SERVICE_STATUS{}).Add(DWORD{0}).Add(static_cast<DWORD>(Scm::MaxHistory));
  for (std::size_t i = 0; i < Scm::MaxHistory; ++i) reply.Add(SERVICE_STATUS{});
  for (std::size_t i = 0; i < Scm::MaxHistory; ++i) reply.AddInt64(1797580800123);
  EXPECT_LE(reply.Size(), Scm::MaxMessageSize);
}

TEST(ScmProtocolTest, MalformedPayloadsAndOversizedFramesAreRefused) {
  // A string whose length runs past the payload.
  Scm::TMessageReader shortString(std::string("\x02\x00\x00\x00\xff\x00\x00\x00" "ab", 10));
  Scm::TMessageType type{};
  std::string text;
  // The type is intact and reads well. The length after it says 255 while two bytes are left, so
  // the failure belongs to the string.
  EXPECT_TRUE(shortString.Type(type));
  EXPECT_FALSE(shortString.Get(text));
  DWORD value = 0;
  EXPECT_FALSE(shortString.Get(value));  // stays failed

  // A list that claims more strings than the payload could hold.
  Scm::TMessageReader hugeList(std::string("\xff\xff\xff\x0f", 4));
  std::vector<std::string> texts;
  // The count is 268435455 and no byte follows it.
  EXPECT_FALSE(hugeList.Get(texts));

  Scm::TFrameBuffer buffer;
  buffer.Append("\x01\x00\x01\x00", 4);  // 65537 bytes: beyond the cap
  std::string payload;
  // The length alone condemns the frame, before any of its payload has arrived.
  EXPECT_EQ(buffer.Next(payload), Scm::TFrameBuffer::TResult::Bad);
}

}  // namespace
