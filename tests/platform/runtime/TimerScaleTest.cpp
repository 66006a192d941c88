#include "platform/runtime/TimerScale.h"

#include <gtest/gtest.h>

#include "tests/support/Environment.h"

namespace {

TEST(TimerScale, NumbersInTheRangeOnly) {
  const struct {
    const char* Text;
    double Scale;
  } cases[] = {
      {"", 1},          {"60", 60},      {"0.5", 0.5},         {"0", 1},       {"-3", 1},
      {"abc", 1},       {"5x", 1},       {"0.001", 0.001},     {"0.00099", 1}, {"100000", 100000},
      {"100000.5", 1},  {"1e-9", 1},     {"1e300", 1},         {"inf", 1},     {"nan", 1},
      {"-0.001", 1},    {" 60", 60},     {"1e5", 100000},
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
