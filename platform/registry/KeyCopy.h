#pragma once
// A registry key's snapshot and its restore: TKeyCopy holds a key with every
// value (type, bytes, place in the enumeration) and every subkey below it, as
// read at one moment; WriteKey puts such a copy back, RestoreKey replaces
// whatever the key holds now with it. Only the registry calls
// are used, so both builds share them. A copy owns plain data and may be kept
// and used on any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/KeyContents.h"
#include "platform/registry/WinReg.h"

namespace Registry {

// The keys are a flat list in the order a walk meets them, each key before
// its subkeys, so that neither reading, writing nor destroying a copy recurses
// however deep the tree is.
struct TKeyCopy {
  struct TKey {
    std::size_t Depth = 0;  // 0 for the copied key itself, 1 for its subkeys...
    std::string Name;       // relative to the key before it of Depth - 1; empty at Depth 0
    std::vector<TRegValue> Values;
  };
  std::vector<TKey> Keys;
};

// Reads open `key`, named `path`, with everything below it into `copy`:
// ERROR_SUCCESS, or the first failing call's code with `failedPath` set to
// the path of the key it concerned.
LONG CopyKey(HKEY key, const std::string& path, TKeyCopy& copy, std::string& failedPath);

// Writes `copy` at `path` below `parent`, creating the keys; values already
// there stay unless the copy has them. False when any part was refused; the
// rest is written all the same.
bool WriteKey(HKEY parent, const std::string& path, const TKeyCopy& copy);

// The key at `path` below `root` with everything below it into `saved`, left
// empty when there is no such key: ERROR_SUCCESS, or the first failing call's
// code with `failedPath` set to the path of the key it concerned.
LONG SaveKey(HKEY root, const std::string& path, std::optional<TKeyCopy>& saved, std::string& failedPath);

// Deletes the key at `path` below `root` and writes `saved` there (none: the
// key stays deleted). False when the key could not be deleted or any part of
// the copy was refused.
bool RestoreKey(HKEY root, const std::string& path, const std::optional<TKeyCopy>& saved);

}  // namespace Registry
