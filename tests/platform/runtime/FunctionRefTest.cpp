#include "platform/runtime/FunctionRef.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

int Twice(int value) { return 2 * value; }

int Call(Platform::TFunctionRef<int(int)> function, int value) { return function(value); }

// Whatever it is made from, a call goes to that very callable: a plain
// function, a lambda that keeps state between calls, and a const functor.
TEST(FunctionRefTest, CallsWhatItWasMadeFrom) {
  EXPECT_EQ(Call(Twice, 21), 42);
  EXPECT_EQ(Call(&Twice, 4), 8);

  int calls = 0;
  auto counting = [&calls](int value) {
    ++calls;
    return value + calls;
  };
  EXPECT_EQ(Call(counting, 10), 11);
  EXPECT_EQ(Call(counting, 10), 12);
  EXPECT_EQ(calls, 2);

  struct TAdd {
    int By;
    int operator()(int value) const { return value + By; }
  };
  const TAdd add{5};
  EXPECT_EQ(Call(add, 1), 6);
}

// Arguments that can only be moved pass through, and a result that can only
// be moved comes back.
TEST(FunctionRefTest, MovesArgumentsAndResultsThrough) {
  auto take = [](std::unique_ptr<std::string> text) { return std::make_unique<std::size_t>(text->size()); };
  Platform::TFunctionRef<std::unique_ptr<std::size_t>(std::unique_ptr<std::string>)> function = take;
  EXPECT_EQ(*function(std::make_unique<std::string>("four")), 4u);
}

}  // namespace
