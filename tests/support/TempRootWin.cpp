// On Windows the machine itself is the platform: a fresh root for a test is
// a fresh Vexnor Cron settings key in the real registry (deleted when the
// root is made and again when it goes), and a fresh temp folder for files.
// Tests that use it share the machine's registry, so CTest runs them one at
// a time (the resource lock "windows-registry").
#include "tests/support/TempRoot.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/registry/Registry.h"

namespace TestSupport {

namespace {

void DeleteSettingsKey() {
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  registry.DeleteKey("Software\\VexnorCron");
}

}  // namespace

TTempRoot::TTempRoot() {
  char name[MAX_PATH];
  if (::GetTempFileNameA(std::filesystem::temp_directory_path().string().c_str(), "vxt", 0, name) == 0)
    throw std::runtime_error("GetTempFileNameA failed");
  std::filesystem::remove(name);
  FPath = std::filesystem::path(name) / "root";
  std::filesystem::create_directories(FPath);
  DeleteSettingsKey();
}

TTempRoot::~TTempRoot() {
  DeleteSettingsKey();
  std::error_code ec;
  std::filesystem::remove_all(FPath.parent_path(), ec);
}

std::filesystem::path BuiltProgram(const std::string& relativePath) {
  const char* dir = std::getenv("VEXNOR_BIN_DIR");
  return std::filesystem::path(dir != nullptr ? dir : ".") / relativePath;
}

}  // namespace TestSupport
