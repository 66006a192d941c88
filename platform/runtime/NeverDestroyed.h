#pragma once
// TNeverDestroyed<T>: one T, made when its owner is first reached and never
// destroyed. For the few tables and pools of a process that a destructor may
// still reach late in its exit (a logger closing its source, a key or a
// handle closed by a static owner), after function-local statics of their
// own would already be gone. Held as a function-local static:
//
//   THandleTable<HKEY, TOpenKey>& OpenKeys() {
//     static Platform::TNeverDestroyed<THandleTable<HKEY, TOpenKey>> table;
//     return table.Get();
//   }
//
// Made once, thread-safely, as any function-local static is; what T itself
// guards is T's business.

#include <new>
#include <utility>

namespace Platform {

template <typename T>
class TNeverDestroyed {
public:
  template <typename... TArgs>
  explicit TNeverDestroyed(TArgs&&... args) {
    ::new (static_cast<void*>(FStorage)) T(std::forward<TArgs>(args)...);
  }
  // No destructor runs T's: the storage is left as it is at exit.
  ~TNeverDestroyed() = default;
  TNeverDestroyed(const TNeverDestroyed&) = delete;
  TNeverDestroyed& operator=(const TNeverDestroyed&) = delete;

  T& Get() { return *std::launder(reinterpret_cast<T*>(FStorage)); }

private:
  alignas(T) unsigned char FStorage[sizeof(T)];
};

}  // namespace Platform
