#include "tests/support/Throws.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/runtime/Exception.h"

namespace {

using TestSupport::ExpectThrowsMessage;

// The failures ExpectThrowsMessage reports for `call`, caught here instead of failing this test.
std::vector<::testing::TestPartResult> Failures(const std::function<void()>& call, int& line) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter catcher(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    line = __LINE__ + 1;
    ExpectThrowsMessage<EConvertError>(call, "'x' is not a valid integer value");
  }
  std::vector<::testing::TestPartResult> failures;
  for (int i = 0; i < results.size(); ++i) failures.push_back(results.GetTestPartResult(i));
  return failures;
}

TEST(ExpectThrowsMessage, SaysWhatHappenedInsteadAtTheCallersLine) {
  struct TCase {
    const char* Name;
    std::function<void()> Call;
    std::string Actual;  // empty: no failure
  } cases[] = {
      {"the message", [] { throw EConvertError("'x' is not a valid integer value"); }, ""},
      {"nothing", [] {}, "nothing was thrown"},
      {"another message", [] { throw EConvertError("'y' is not a valid integer value"); },
       "EConvertError \"'y' is not a valid integer value\""},
      {"another of our types", [] { throw EOSError("'x' is not a valid integer value", 5); },
       "another type, EOSError \"'x' is not a valid integer value\""},
      {"a standard exception", [] { throw std::runtime_error("no"); }, "another type, "},
      {"no exception type", [] { throw 5; }, "something that is no std::exception"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int line = 0;
    const auto failures = Failures(c.Call, line);
    if (c.Actual.empty()) {
      EXPECT_TRUE(failures.empty());
      continue;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].type(), ::testing::TestPartResult::kNonFatalFailure);
    const std::string text = failures[0].message();
    EXPECT_NE(
        text.find("Expected an exception with the message \"'x' is not a valid integer value\"\n  Actual: " + c.Actual),
        std::string::npos)
        << text;
    EXPECT_STREQ(failures[0].file_name(), __FILE__);
    EXPECT_EQ(failures[0].line_number(), line);
  }
}

TEST(ExpectThrowsMessage, GivesTheCaughtExceptionForItsOtherFields) {
  auto caught = ExpectThrowsMessage<EOSError>([] { throw EOSError("Access is denied", 5); }, "Access is denied");
  ASSERT_TRUE(caught.has_value());
  EXPECT_EQ(caught->ErrorCode, 5u);
  // A descendant of the type asked for counts.
  EXPECT_TRUE(ExpectThrowsMessage<Exception>([] { throw EAbort("stop"); }, "stop").has_value());
}

}  // namespace
