#pragma once
// A fresh platform root for one test: a new folder under the system's temp
// folder, named in VEXNOR_ROOT for this process (and so for every process the
// test starts), removed again when the test ends. On Windows, where the
// machine is the platform, it is a fresh Vexnor Cron settings key in the real
// registry instead (TempRootWin.cpp).

#include <filesystem>
#include <string>

namespace TestSupport {

class TTempRoot {
public:
  TTempRoot();
  ~TTempRoot();
  TTempRoot(const TTempRoot&) = delete;
  TTempRoot& operator=(const TTempRoot&) = delete;

  const std::filesystem::path& Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

// Path of a program built by this project (VEXNOR_BIN_DIR, set by CTest).
std::filesystem::path BuiltProgram(const std::string& relativePath);

}  // namespace TestSupport
