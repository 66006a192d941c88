#include "tests/support/StoreHelpers.h"

#include <gtest/gtest.h>

#include "platform/registry/Registry.h"

namespace TestSupport {

void PutValue(const std::string& path, const char* name, DWORD type, const std::string& bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(
      RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())),
      ERROR_SUCCESS);
  RegCloseKey(key);
}

bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void WriteSettings(std::int32_t logging, std::int32_t interval, const std::vector<std::string>& sites) {
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  registry.DeleteKey("Software\\VexnorCron");
  registry.OpenKey("Software\\VexnorCron", true);
  registry.WriteInteger("Logging", logging);
  registry.WriteInteger("Interval", interval);
  registry.CloseKey();
  registry.OpenKey("Software\\VexnorCron\\Sites", true);
  for (std::size_t i = 0; i < sites.size(); ++i) registry.WriteString(std::to_string(i), sites[i]);
}

}  // namespace TestSupport
