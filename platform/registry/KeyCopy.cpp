#include "platform/registry/KeyCopy.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/registry/RegKey.h"
#include "platform/registry/Registry.h"

namespace Registry {

LONG CopyKey(HKEY key, const std::string& path, TKeyCopy& copy, std::string& failedPath) {
  copy.Keys.clear();
  // The keys open on the way down, each with the subkeys still to read: a
  // list on the heap, never a recursion, however deep the tree.
  struct TFrame {
    TRegKey Owned;  // empty for `key`, which the caller owns
    HKEY Key;
    std::size_t Entry;              // its place in copy.Keys
    std::vector<std::string> Left;  // the next subkey at the back
  };
  std::vector<TFrame> frames;
  // The path of the key at the top of `frames`, and of `name` below it; only
  // made for a failure, so a deep walk keeps no path per level.
  auto failed = [&](LONG code, const std::string& name) {
    failedPath = path;
    for (std::size_t depth = 1; depth < frames.size(); ++depth)
      failedPath += "\\" + copy.Keys[frames[depth].Entry].Name;
    if (!name.empty()) failedPath += "\\" + name;
    return code;
  };
  // Reads the key just opened at the top of `frames`.
  auto read = [&](TFrame frame, std::size_t depth, std::string name) -> LONG {
    TKeyCopy::TKey entry{depth, std::move(name), {}};
    LONG code = ReadValues(frame.Key, entry.Values);
    if (code == ERROR_SUCCESS) code = ReadSubKeyNames(frame.Key, frame.Left);
    if (code != ERROR_SUCCESS) return failed(code, depth == 0 ? std::string() : entry.Name);
    std::reverse(frame.Left.begin(), frame.Left.end());
    frame.Entry = copy.Keys.size();
    copy.Keys.push_back(std::move(entry));
    frames.push_back(std::move(frame));
    return ERROR_SUCCESS;
  };
  LONG code = read(TFrame{TRegKey(), key, 0, {}}, 0, std::string());
  while (code == ERROR_SUCCESS && !frames.empty()) {
    TFrame& top = frames.back();
    if (top.Left.empty()) {
      frames.pop_back();
      continue;
    }
    std::string name = std::move(top.Left.back());
    top.Left.pop_back();
    TRegKey sub;
    code = RegOpenKeyExA(top.Key, name.c_str(), 0, KEY_READ, sub.Out());
    if (code != ERROR_SUCCESS) return failed(code, name);
    const HKEY handle = sub.Get();
    code = read(TFrame{std::move(sub), handle, 0, {}}, frames.size(), std::move(name));
  }
  return code;
}

bool WriteKey(HKEY parent, const std::string& path, const TKeyCopy& copy) {
  // keys[d] is the key written last at depth d: the parent of a key at d + 1.
  std::vector<TRegKey> keys;
  keys.emplace_back();
  if (RegCreateKeyExA(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, keys.back().Out(), nullptr) !=
      ERROR_SUCCESS)
    return false;
  bool complete = true;
  // A subkey refused takes the keys below it with it (no parent is left for
  // them in `keys`); the rest is written all the same.
  for (const TKeyCopy::TKey& entry : copy.Keys) {
    // Deeper than the last key written: below a refused key, or a copy not made by CopyKey.
    if (entry.Depth > keys.size()) continue;
    keys.resize(entry.Depth == 0 ? 1 : entry.Depth);
    if (entry.Depth > 0) {
      TRegKey key;
      if (RegCreateKeyExA(keys.back().Get(), entry.Name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Out(),
                          nullptr) != ERROR_SUCCESS) {
        complete = false;
        continue;
      }
      keys.push_back(std::move(key));
    }
    for (const TRegValue& value : entry.Values)
      complete &= RegSetValueExA(keys.back().Get(), value.Name.c_str(), 0, value.Type,
                                 reinterpret_cast<const BYTE*>(value.Bytes.data()),
                                 static_cast<DWORD>(value.Bytes.size())) == ERROR_SUCCESS;
  }
  return complete;
}

LONG SaveKey(HKEY root, const std::string& path, std::optional<TKeyCopy>& saved, std::string& failedPath) {
  saved.reset();
  TRegKey key;
  const LONG code = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.Out());
  if (code == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (code != ERROR_SUCCESS) {
    failedPath = path;
    return code;
  }
  TKeyCopy copy;
  const LONG copied = CopyKey(key.Get(), path, copy, failedPath);
  if (copied == ERROR_SUCCESS) saved = std::move(copy);
  return copied;
}

bool RestoreKey(HKEY root, const std::string& path, const std::optional<TKeyCopy>& saved) {
  TRegistry registry;
  registry.SetRootKey(root);
  registry.DeleteKey(path);
  TRegKey probe;
  bool restored = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, probe.Out()) == ERROR_FILE_NOT_FOUND;
  if (saved) restored = restored && WriteKey(root, path, *saved);
  return restored;
}

}  // namespace Registry
