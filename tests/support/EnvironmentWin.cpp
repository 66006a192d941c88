#include "tests/support/Environment.h"

#include <cstdlib>

#include "platform/win/WinHeaders.h"

namespace TestSupport {

// The C run-time's copy of the environment, which getenv reads; an empty
// value removes the variable there.
void SetEnvironment(const std::string& name, const std::string& value) { ::_putenv_s(name.c_str(), value.c_str()); }

void UnsetEnvironment(const std::string& name) { ::_putenv_s(name.c_str(), ""); }

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace TestSupport
