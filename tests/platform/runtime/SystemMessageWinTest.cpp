// Windows' own message texts, trimmed by the rule of SysErrorMessage.
#include "platform/runtime/SysUtils.h"

#include <gtest/gtest.h>

#include "platform/runtime/Exception.h"
#include "tests/support/Throws.h"

namespace {

TEST(SysErrorMessage, TheSystemsOwnTextsTrimmed) {
  for (DWORD code : {2u, 5u, 6u, 87u, 1052u, 1053u, 1056u, 1060u, 1061u, 1062u, 1063u, 1072u, 1073u}) {
    SCOPED_TRACE(code);
    const std::string raw = SystemMessageText(code);
    // This must be an ASSERT: it leaves the test on an empty text, before back() below is called
    // on an empty string, which is undefined.
    ASSERT_FALSE(raw.empty());
    // The raw text is cut to 255 bytes first and trimmed afterwards, so a cut that lands just
    // after a dot or blank still leaves a clean end.
    EXPECT_EQ(SysErrorMessage(code), TrimSystemMessage(raw.substr(0, 255)));
    EXPECT_NE(SysErrorMessage(code).back(), '.');
  }
  EXPECT_EQ(SysErrorMessage(123456789), "");
}

TEST(RaiseLastOSError, MessageForms) {
  if (auto e = TestSupport::ExpectThrowsMessage<EOSError>([] { RaiseLastOSError(1073); },
                                                          "System Error.  Code: 1073.\r\n" + SysErrorMessage(1073))) {
    EXPECT_EQ(e->ErrorCode, 1073u);
  }
  ::SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_THROW(RaiseLastOSError(), EOSError);
}

}  // namespace
