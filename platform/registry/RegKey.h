#pragma once
// TRegKey: an open registry key that is closed when it goes out of scope, for
// code that works on the Windows-style calls directly.

#include <utility>

#include "platform/registry/WinReg.h"

namespace Registry {

class TRegKey {
public:
  explicit TRegKey(HKEY key = nullptr) : FKey(key) {}
  ~TRegKey() {
    if (FKey != nullptr) RegCloseKey(FKey);
  }
  TRegKey(const TRegKey&) = delete;
  TRegKey& operator=(const TRegKey&) = delete;
  // Moves, so that a walk can keep the keys it has open in a list.
  TRegKey(TRegKey&& other) noexcept : FKey(std::exchange(other.FKey, nullptr)) {}
  TRegKey& operator=(TRegKey&& other) noexcept {
    if (this != &other) {
      if (FKey != nullptr) RegCloseKey(FKey);
      FKey = std::exchange(other.FKey, nullptr);
    }
    return *this;
  }

  HKEY* Out() { return &FKey; }  // for the calls that open a key
  HKEY Get() const { return FKey; }

private:
  HKEY FKey;
};

}  // namespace Registry
