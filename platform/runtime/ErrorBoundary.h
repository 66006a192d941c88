#pragma once
// The one boundary where a failure becomes a Windows error code: the
// Windows-style calls of the stand-ins (registry, event log, service calls)
// return codes or set the last error and never let an exception out to their
// callers, so each catches at its own entry with these helpers and nowhere
// else.
//
// The code of a failure:
//   EOSError (and its descendants, the stores' SQLite failures among them)
//                        its own ErrorCode: an unsafe platform root stays 1920,
//                        a full disk 112, a damaged store 1392, ...
//   std::bad_alloc       ERROR_NOT_ENOUGH_MEMORY (8)
//   anything else        the call's own code for a failure of its kind
//                        (`otherwise`: a registry read's ERROR_READ_FAULT, an
//                        event-log write's ERROR_WRITE_FAULT, ...)

#include <utility>

#include "platform/runtime/WinTypes.h"

namespace Platform {

// The code of the failure now being handled. Call it only inside a catch block.
DWORD CurrentFailureCode(DWORD otherwise) noexcept;

// Runs `body`, which returns a Windows code; a failure escaping it becomes its code.
template <typename Body>
DWORD CodeOfCall(DWORD otherwise, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return CurrentFailureCode(otherwise);
  }
}

// Runs `body`, a call that reports failure by its result and the last error
// (a BOOL, a handle); a failure escaping it sets the last error to its code
// and gives `failed`.
template <typename Result, typename Body>
Result ResultOfCall(Result failed, DWORD otherwise, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    SetLastError(CurrentFailureCode(otherwise));
    return failed;
  }
}

}  // namespace Platform
