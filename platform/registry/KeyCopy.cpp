#include "platform/registry/KeyCopy.h"

#include <utility>

#include "platform/registry/RegKey.h"
#include "platform/registry/Registry.h"

namespace Registry {

LONG CopyKey(HKEY key, const std::string& path, TKeyCopy& copy, std::string& failedPath) {
  LONG code = ReadValues(key, copy.Values);
  std::vector<std::string> names;
  if (code == ERROR_SUCCESS) code = ReadSubKeyNames(key, names);
  if (code != ERROR_SUCCESS) {
    failedPath = path;
    return code;
  }
  for (auto& name : names) {
    TKeyCopy sub;
    sub.Name = std::move(name);
    const std::string subPath = path + "\\" + sub.Name;
    TRegKey subKey;
    code = RegOpenKeyExA(key, sub.Name.c_str(), 0, KEY_READ, subKey.Out());
    if (code != ERROR_SUCCESS) {
      failedPath = subPath;
      return code;
    }
    code = CopyKey(subKey.Get(), subPath, sub, failedPath);
    if (code != ERROR_SUCCESS) return code;
    copy.SubKeys.push_back(std::move(sub));
  }
  return ERROR_SUCCESS;
}

bool WriteKey(HKEY parent, const std::string& path, const TKeyCopy& copy) {
  TRegKey key;
  if (RegCreateKeyExA(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Out(), nullptr) !=
      ERROR_SUCCESS)
    return false;
  bool complete = true;
  for (const TRegValue& value : copy.Values)
    complete &= RegSetValueExA(key.Get(), value.Name.c_str(), 0, value.Type,
                               reinterpret_cast<const BYTE*>(value.Bytes.data()),
                               static_cast<DWORD>(value.Bytes.size())) == ERROR_SUCCESS;
  for (const TKeyCopy& sub : copy.SubKeys) complete &= WriteKey(key.Get(), sub.Name, sub);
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
