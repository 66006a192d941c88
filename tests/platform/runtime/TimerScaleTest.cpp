#include "platform/runtime/TimerScale.h"

#include <gtest/gtest.h>

#include "tests/support/Environment.h"

namespace {

TEST(TimerScale, NumbersInTheRangeOnly) {
  const struct {
    const char* Text;
    double Scale;
  } cases[] = {
      {"", 1},
      {"60", 60},
      {"0.5", 0.5},
      {"0", 1},
      {"-3", 1},
      {"abc", 1},
      {"5x", 1},
      {"0.001", 0.001},
      {"0.00099", 1},
      {"100000", 100000},
      {"100000.5", 1},
      {"1e-9", 1},
      {"1e300", 1},
      {"inf", 1},
      {"nan", 1},
      {"-0.001", 1},
      {"1e5", 100000},
      {".5", 0.5},
      // The whole text in one form whatever the locale: no blanks, no sign, no
      // hex, and the decimal point is always a point.
      {" 60", 1},
      {"60 ", 1},
      {"+60", 1},
      {"0x10", 1},
      {"0x1p4", 1},
      {"0,5", 1},
      {"infinity", 1},
      {"-0", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TestSupport::SetEnvironment("VEXNOR_TIMER_SCALE", c.Text);
    EXPECT_EQ(Platform::TimerScale(), c.Scale);
  }
  TestSupport::UnsetEnvironment("VEXNOR_TIMER_SCALE");
  EXPECT_EQ(Platform::TimerScale(), 1);
}

}  // namespace
