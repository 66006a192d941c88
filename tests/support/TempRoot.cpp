#include "tests/support/TempRoot.h"

#include <cstdlib>
#include <stdexcept>

namespace TestSupport {

TTempRoot::TTempRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vexnor-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // The root itself is created by the platform on first use, inside this folder.
  FPath = std::filesystem::path(pattern) / "root";
  ::setenv("VEXNOR_ROOT", FPath.c_str(), 1);
}

TTempRoot::~TTempRoot() {
  std::error_code ec;
  std::filesystem::remove_all(FPath.parent_path(), ec);
  ::unsetenv("VEXNOR_ROOT");
}

std::filesystem::path BuiltProgram(const std::string& relativePath) {
  const char* dir = std::getenv("VEXNOR_BIN_DIR");
  return std::filesystem::path(dir != nullptr ? dir : ".") / relativePath;
}

}  // namespace TestSupport
