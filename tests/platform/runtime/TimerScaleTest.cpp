#include "platform/runtime/TimerScale.h"

#include <gtest/gtest.h>

#include "tests/support/Environment.h"

namespace {

TEST(TimerScale, PositiveNumbersOnly) {
  const struct {
    const char* Text;
    double Scale;
  } cases[] = {{"", 1}, {"60", 60}, {"0.5", 0.5}, {"0", 1}, {"-3", 1}, {"abc", 1}, {"5x", 1}};
  for (const auto& c : cases) {
    TestSupport::SetEnvironment("VEXNOR_TIMER_SCALE", c.Text);
    EXPECT_EQ(Platform::TimerScale(), c.Scale) << c.Text;
  }
  TestSupport::UnsetEnvironment("VEXNOR_TIMER_SCALE");
  EXPECT_EQ(Platform::TimerScale(), 1);
}

}  // namespace
