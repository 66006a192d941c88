#pragma once
// Walking an open registry key: the names of its subkeys and its values with
// type and bytes, in enumeration order, one value by its name, and deleting a key with everything
// below it; done with the registry calls alone
// (so both builds share them). The buffers start at the sizes the key
// reports (RegQueryInfoKeyA) and grow whenever a call answers
// ERROR_MORE_DATA (an entry grown meanwhile), up to a bound. Each returns
// ERROR_SUCCESS, or the first failing call's code with the entries read
// before it already in the list.

#include <string>
#include <vector>

#include "platform/registry/WinReg.h"

namespace Registry {

struct TRegValue {
  std::string Name;
  DWORD Type = REG_NONE;
  std::string Bytes;
};

// The names of `key`'s subkeys; `names` is cleared first.
LONG ReadSubKeyNames(HKEY key, std::vector<std::string>& names);

// `key`'s values; `values` is cleared first.
LONG ReadValues(HKEY key, std::vector<TRegValue>& values);

// The names of `key`'s values, without their data; `names` is cleared first.
// Fails, with the list empty, when the key cannot tell how many it has.
LONG ReadValueNames(HKEY key, std::vector<std::string>& names);

// `key`'s value `name` (nullptr or "" for the key's default value): its name,
// type and bytes in `value`, which is left with no bytes when a call fails.
LONG ReadValue(HKEY key, const char* name, TRegValue& value);

// Deletes `subKey` of `parent` with everything below it, however deep, by a
// walk that keeps the keys open on its way in a list (no recursion), opening
// each key with `access`. The subkeys of a key go from the last index down, so that
// deleting one does not move those still to come; a subkey gone meanwhile
// counts as deleted. Stops at the first failing call and returns its code;
// ERROR_SUCCESS once `subKey` itself is deleted.
LONG DeleteKeyTree(HKEY parent, const std::string& subKey, REGSAM access);

}  // namespace Registry
