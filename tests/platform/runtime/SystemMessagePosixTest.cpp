// The Linux stand-ins' own message texts.
#include "platform/runtime/SysUtils.h"

#include <gtest/gtest.h>

#include "platform/runtime/Exception.h"
#include "tests/support/Throws.h"

namespace {

TEST(SysErrorMessage, KnownAndUnknownCodes) {
  // SysErrorMessage gives the trimmed form, without the closing dot and line break that
  // SystemMessageText keeps.
  EXPECT_EQ(SysErrorMessage(1073), "The service exists already");
  EXPECT_EQ(SysErrorMessage(1060), "The service does not exist as an installed service");
  EXPECT_EQ(SysErrorMessage(ERROR_DISK_FULL), "The disk is full");
  // One text for 5, whoever reports it: the tools' refusals and the boxes alike.
  EXPECT_EQ(SystemMessageText(ERROR_ACCESS_DENIED), "Access is denied.\r\n");
  // For these codes only the presence of a text is required, so their wording may change freely.
  for (DWORD code : {2u, 5u, 6u, 87u, 1052u, 1053u, 1056u, 1061u, 1062u, 1063u, 1067u, 1072u, 1392u, 1920u}) {
    EXPECT_FALSE(SysErrorMessage(code).empty()) << code;
  }
  // A code without a text yields an empty string, not an exception.
  EXPECT_EQ(SysErrorMessage(123456), "");
}

TEST(RaiseLastOSError, MessageForms) {
  if (auto e = TestSupport::ExpectThrowsMessage<EOSError>([] { RaiseLastOSError(1073); },
                                                          "System Error.  Code: 1073.\r\nThe service exists already")) {
    EXPECT_EQ(e->ErrorCode, 1073u);
  }
  // Code 0 means no error is recorded, so the message is a general one without a code.
  TestSupport::ExpectThrowsMessage<EOSError>([] { RaiseLastOSError(0); }, "A call to an OS function failed");
  // The call without an argument relies on the last error, so nothing may come between the two
  // lines.
  SetLastError(5);
  EXPECT_THROW(RaiseLastOSError(), EOSError);
}

}  // namespace
