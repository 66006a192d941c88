#pragma once
// TRegKey: an open registry key that is closed when it goes out of scope, for
// code that works on the Windows-style calls directly.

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

  HKEY* Out() { return &FKey; }  // for the calls that open a key
  HKEY Get() const { return FKey; }

private:
  HKEY FKey;
};

}  // namespace Registry
