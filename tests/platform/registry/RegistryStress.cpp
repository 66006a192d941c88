// A writer process for the registry's multi-process tests.
//   registry_stress distinct KEY PREFIX COUNT   writes COUNT REG_DWORD values PREFIX0.. into KEY
//   registry_stress flip KEY SIZE               rewrites value "v" with SIZE bytes of 'A', then 'B', ...
//                                               forever, printing one '.' after each committed write
// Exits 2 with a message on the first refused call.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry/WinReg.h"

namespace {

int Fail(const char* what, LONG code) {
  std::fprintf(stderr, "registry_stress: %s failed with %d\n", what, static_cast<int>(code));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Fail("arguments", 87);
  std::string mode = argv[1];
  HKEY key = nullptr;
  LONG code = RegCreateKeyExA(HKEY_LOCAL_MACHINE, argv[2], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (code != ERROR_SUCCESS) return Fail("RegCreateKeyExA", code);
  if (mode == "distinct" && argc == 5) {
    std::string prefix = argv[3];
    long count = std::strtol(argv[4], nullptr, 10);
    for (long i = 0; i < count; ++i) {
      DWORD value = static_cast<DWORD>(i);
      std::string name = prefix + std::to_string(i);
      code = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
      if (code != ERROR_SUCCESS) return Fail("RegSetValueExA", code);
    }
    RegCloseKey(key);
    return 0;
  }
  if (mode == "flip") {
    std::size_t size = std::strtoul(argv[3], nullptr, 10);
    std::vector<BYTE> a(size, 'A'), b(size, 'B');
    for (unsigned long turn = 0;; ++turn) {
      const auto& data = turn % 2 == 0 ? a : b;
      code = RegSetValueExA(key, "v", 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
      if (code != ERROR_SUCCESS) return Fail("RegSetValueExA", code);
      std::fputc('.', stdout);
      std::fflush(stdout);
    }
  }
  return Fail("mode", 87);
}
