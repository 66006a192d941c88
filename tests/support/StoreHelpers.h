#pragma once
// Registry helpers for tests: write a value with its raw type and bytes, as
// any registry editor could; ask whether a key exists; write the service's
// settings the way an installation does.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/WinReg.h"

namespace TestSupport {

// Creates the key below HKEY_LOCAL_MACHINE when missing and stores the value;
// fails the test when the store refuses.
void PutValue(const std::string& path, const char* name, DWORD type, const std::string& bytes);

bool KeyExists(const std::string& path);

// Deletes the settings key, then writes Logging, Interval and one site value
// per URL, named "0", "1", ...
void WriteSettings(std::int32_t logging, std::int32_t interval, const std::vector<std::string>& sites);

}  // namespace TestSupport
