#pragma once
// The test process's own environment, set and unset the same way on every
// system the tests run on.

#include <string>

namespace TestSupport {

void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);

// Whether the test runs under Wine (never on Linux itself), for the few
// checks of behaviour that is Windows' own and that Wine does differently.
bool UnderWine();

}  // namespace TestSupport
