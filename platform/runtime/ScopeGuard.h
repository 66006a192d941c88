#pragma once
// TScopeGuard: runs one action when the scope it lives in is left, on every
// path (return or exception). For clean-up that belongs to no owner of its
// own; a resource with an owner is better held by that owner. The action
// must not throw. Neither copied nor moved, so the action runs exactly once.
//
//   TScopeGuard clear([this] { Record = nullptr; });

#include <utility>

namespace Platform {

template <typename TAction>
class TScopeGuard {
public:
  explicit TScopeGuard(TAction action) : FAction(std::move(action)) {}
  ~TScopeGuard() { FAction(); }
  TScopeGuard(const TScopeGuard&) = delete;
  TScopeGuard& operator=(const TScopeGuard&) = delete;

private:
  TAction FAction;
};

}  // namespace Platform
