#pragma once
// A callable taken by reference for the length of a call: a parameter type
// for routines that call what they are given and keep none of it. Unlike
// std::function it copies nothing and never allocates, so a lambda passed on
// a hot path costs two words. Only as a parameter: it must not outlive the
// callable it was made from.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace Platform {

template <typename TSignature>
class TFunctionRef;

template <typename TResult, typename... TArgs>
class TFunctionRef<TResult(TArgs...)> {
public:
  template <typename TCallable>
  requires(!std::is_same_v<std::remove_cvref_t<TCallable>, TFunctionRef> &&
           std::is_invocable_r_v<TResult, TCallable&, TArgs...>) TFunctionRef(TCallable&& callable)
  noexcept {  // NOLINT(google-explicit-constructor): made where it is passed
    using TCalled = std::remove_reference_t<TCallable>;
    if constexpr (std::is_function_v<TCalled>) {
      FTarget.Function = reinterpret_cast<void (*)()>(&callable);
      FCall = [](TTarget target, TArgs... args) -> TResult {
        return std::invoke(reinterpret_cast<TCalled*>(target.Function), std::forward<TArgs>(args)...);
      };
    } else {
      FTarget.Object = const_cast<void*>(static_cast<const void*>(std::addressof(callable)));
      FCall = [](TTarget target, TArgs... args) -> TResult {
        return std::invoke(*static_cast<TCalled*>(target.Object), std::forward<TArgs>(args)...);
      };
    }
  }

  TResult operator()(TArgs... args) const { return FCall(FTarget, std::forward<TArgs>(args)...); }

private:
  // What a call is made on: an object (a lambda or other callable), or a
  // plain function, whose pointer may not pass through void*.
  struct TTarget {
    void* Object = nullptr;
    void (*Function)() = nullptr;
  };

  TTarget FTarget;
  TResult (*FCall)(TTarget, TArgs...) = nullptr;
};

}  // namespace Platform
