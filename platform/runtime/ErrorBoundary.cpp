/*
 * Turns the exception being handled into a Windows code by rethrowing it and matching its type.
 */
#include "platform/runtime/ErrorBoundary.h"

#include <exception>
#include <new>

#include "platform/runtime/Exception.h"

namespace Platform {

DWORD CurrentFailureCode(DWORD otherwise) noexcept {
  try {
    // With no exception being handled this calls std::terminate.
    throw;
  } catch (const EOSError& failure) {
    return failure.ErrorCode;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return otherwise;
  }
}

}  // namespace Platform
