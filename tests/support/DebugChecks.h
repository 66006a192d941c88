#pragma once
// Whether this build runs the debug checks (the thread checker's, a mutex's
// AssertHeld): debug builds do, release builds (NDEBUG) check nothing, so a
// case that shows a check refusing a misuse is skipped there.

namespace TestSupport {

#ifdef NDEBUG
inline constexpr bool DebugChecks = false;
#else
inline constexpr bool DebugChecks = true;
#endif

}  // namespace TestSupport
