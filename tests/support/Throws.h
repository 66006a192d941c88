#pragma once
// "This call throws this message": the one check for it in the tests, header
// only, so the Windows builds use it as well.
//
//   ExpectThrowsMessage<EConvertError>([] { StrToInt("x"); }, "'x' is not a valid integer value");
//   if (auto e = ExpectThrowsMessage<EOSError>([] { RaiseLastOSError(5); }, text)) {
//     EXPECT_EQ(e->ErrorCode, 5u);
//   }
//
// A failure is reported at the caller's file and line and says what happened
// instead: nothing thrown, an exception of another type (its class and
// message), or another message.

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <typeinfo>

#include "platform/runtime/Exception.h"

namespace TestSupport {

namespace ThrowsDetail {

inline std::string Describe(const std::exception& e) {
  const auto* own = dynamic_cast<const Exception*>(&e);
  std::string text = own != nullptr ? own->ClassName() : typeid(e).name();
  text += ' ';
  text += ::testing::PrintToString(std::string(e.what()));
  return text;
}

}  // namespace ThrowsDetail

// Runs `call`; expects it to throw an `EException` (or a descendant) whose
// message (`what()`, for our exceptions `Message()`) is `message`. The caught
// exception as an `EException`, for the checks of its other fields, or
// nothing when the expectation failed.
template <class EException, class TCall>
std::optional<EException> ExpectThrowsMessage(TCall&& call, const std::string& message,
                                              const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  std::string expected = "Expected an exception with the message ";
  expected += ::testing::PrintToString(message);
  try {
    call();
  } catch (const EException& e) {
    if (e.what() == message) return e;
    ADD_FAILURE_AT(file, line) << expected << "\n  Actual: " << ThrowsDetail::Describe(e);
    return std::nullopt;
  } catch (const std::exception& e) {
    ADD_FAILURE_AT(file, line) << expected << "\n  Actual: another type, " << ThrowsDetail::Describe(e);
    return std::nullopt;
  } catch (...) {
    ADD_FAILURE_AT(file, line) << expected << "\n  Actual: something that is no std::exception";
    return std::nullopt;
  }
  ADD_FAILURE_AT(file, line) << expected << "\n  Actual: nothing was thrown";
  return std::nullopt;
}

}  // namespace TestSupport
