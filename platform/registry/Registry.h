#pragma once
// TRegistry: the registry object the system's code uses, over the calls of
// WinReg.h. One object is used by the thread that made it alone (checked in
// debug builds); it holds at most one open key, the current key, which its
// destructor closes on every path.
//
// Errors are ERegistryException with one of three texts, the value name in
// place of %s: "Failed to get data for '%s'", "Invalid data type for '%s'",
// "Failed to set data for '%s'".

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/WinReg.h"
#include "platform/runtime/ThreadChecker.h"

class TRegistry {
public:
  TRegistry();                        // access mask KEY_ALL_ACCESS
  explicit TRegistry(REGSAM access);  // keys are opened with `access`
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey() const {
    CHECK_OWNER_THREAD(FOwner);
    return FRootKey;
  }
  void SetRootKey(HKEY root);

  // Opens the key at `key` from the root (a relative path, no leading
  // backslash) with the object's access mask, creating it when missing and
  // `canCreate` is set. On success it becomes the current key. Returns success.
  bool OpenKey(const std::string& key, bool canCreate);
  void CloseKey();

  std::int32_t ReadInteger(const std::string& name);
  std::string ReadString(const std::string& name);
  void WriteInteger(const std::string& name, std::int32_t value);
  void WriteString(const std::string& name, const std::string& value);

  // Clears `names`, then appends the current key's value names in enumeration
  // order; stays empty when the key cannot be queried.
  void GetValueNames(std::vector<std::string>& names);

  // Deletes the key with all its subkeys and values; returns success.
  bool DeleteKey(const std::string& key);

private:
  Platform::TThreadChecker FOwner;
  REGSAM FAccess;
  HKEY FRootKey GUARDED_BY(FOwner) = HKEY_LOCAL_MACHINE;
  HKEY FCurrentKey GUARDED_BY(FOwner) = nullptr;
};
