#pragma once
// TServiceHandle: owns one service control handle (of the manager, from
// OpenSCManagerA, or of a service, from OpenServiceA or CreateServiceA) and
// closes it with CloseServiceHandle when it goes, on every path. Move-only,
// so a handle is closed once; an empty owner (a failed open) closes nothing.
// Only the advapi32 calls and types are used, so both builds share it.
//
//   TServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
//   if (!manager) RaiseLastOSError();
//   QueryServiceStatus(service.get(), &status);

#include <memory>
#include <type_traits>

#include "platform/scm/WinSvc.h"

namespace Scm {

struct TServiceHandleCloser {
  void operator()(SC_HANDLE handle) const noexcept { CloseServiceHandle(handle); }
};

using TServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, TServiceHandleCloser>;

}  // namespace Scm
