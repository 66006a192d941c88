/*
 * Runs callables that throw through Platform::CodeOfCall and Platform::ResultOfCall and checks
 * what reaches the caller in place of the exception. The first is expected to return a Windows
 * error code, the second a failure result picked by the caller, with the code left as the last
 * error. One table of failures drives both, so the two must agree on the code for a given
 * exception. A second test runs callables that return normally, whose result and last error must
 * come through unchanged.
 */
#include "platform/runtime/ErrorBoundary.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/runtime/Exception.h"

namespace {

// The fallback handed to both functions. No row raises this code itself, so a row that expects it
// shows that the exception brought no code of its own.
constexpr DWORD Otherwise = ERROR_READ_FAULT;

struct TFailureCase {
  const char* Name;
  std::function<void()> Raise;
  DWORD Code;
};

const TFailureCase FailureCases[] = {
    {"a system call's failure keeps its code", [] { throw EOSError("Cannot open 'x': Access is denied", 5); }, 5},
    {"an unsafe root keeps its code",
     [] { throw EOSError("The platform root '/r' is writable by group or others (mode 0777)", 1920); }, 1920},
    {"a full disk keeps its code", [] { throw EOSError("The disk is full", ERROR_DISK_FULL); }, ERROR_DISK_FULL},
    {"an EOSError without a code stays without one", [] { throw EOSError("odd", 0); }, 0},
    {"no memory", [] { throw std::bad_alloc(); }, ERROR_NOT_ENOUGH_MEMORY},
    {"a registry failure carries no code", [] { throw ERegistryException("Failed to get data for 'Interval'"); },
     Otherwise},
    {"a failure of ours without a code", [] { throw Exception("something failed"); }, Otherwise},
    {"a conversion failure", [] { throw EConvertError("'x' is not a valid integer value"); }, Otherwise},
    {"a library failure", [] { throw std::length_error("too long"); }, Otherwise},
    {"not an exception class at all", [] { throw 42; }, Otherwise},
};

TEST(ErrorBoundary, EachFailureBecomesItsWindowsCode) {
  for (const auto& c : FailureCases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Platform::CodeOfCall(Otherwise,
                                   [&]() -> DWORD {
                                     c.Raise();
                                     return ERROR_SUCCESS;
                                   }),
              c.Code);

    // A value that no row expects, so the check of the last error below fails if ResultOfCall
    // leaves it untouched. For the row with code 0 it shows that the 0 is really stored.
    SetLastError(12345);
    EXPECT_EQ(Platform::ResultOfCall(-1, Otherwise,
                                     [&] {
                                       c.Raise();
                                       return 1;
                                     }),
              -1);
    EXPECT_EQ(GetLastError(), c.Code);
  }
}

TEST(ErrorBoundary, ACallThatDoesNotFailKeepsItsResultAndTheLastError) {
  // A returned code other than success is still a result, so it must not be replaced by the
  // fallback.
  EXPECT_EQ(Platform::CodeOfCall(Otherwise, [] { return DWORD{ERROR_MORE_DATA}; }), DWORD{ERROR_MORE_DATA});
  SetLastError(ERROR_INVALID_HANDLE);  // set by the call itself, as a failing call does
  // The result equals the failure result here, so only the last error can tell a returned 0 from a
  // caught exception.
  EXPECT_EQ(Platform::ResultOfCall(0, Otherwise, [] { return 0; }), 0);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
  EXPECT_EQ(Platform::ResultOfCall(std::string(), Otherwise, [] { return std::string("handle"); }), "handle");
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
}

}  // namespace
