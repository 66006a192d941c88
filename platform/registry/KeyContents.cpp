#include "platform/registry/KeyContents.h"

#include <algorithm>
#include <cstddef>

namespace Registry {

namespace {

// No name or value is read into a buffer larger than this; a call that still
// wants more fails with ERROR_MORE_DATA.
constexpr std::size_t MaxBuffer = std::size_t{1} << 24;

struct TKeySizes {
  DWORD LongestSubKey = 0;
  DWORD LongestValueName = 0;
  DWORD LargestValue = 0;
};

TKeySizes SizesOf(HKEY key) {
  TKeySizes sizes;
  // A key that cannot say its sizes starts from small buffers, which grow.
  RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, &sizes.LongestSubKey, nullptr, nullptr,
                   &sizes.LongestValueName, &sizes.LargestValue, nullptr, nullptr);
  return sizes;
}

// Grows `buffer` for another try; false when it may grow no further.
template <typename TBuffer>
bool Grow(TBuffer& buffer, std::size_t wanted) {
  if (buffer.size() >= MaxBuffer) return false;
  buffer.resize(std::min(MaxBuffer, std::max(buffer.size() * 2, wanted)));
  return true;
}

}  // namespace

LONG ReadSubKeyNames(HKEY key, std::vector<std::string>& names) {
  names.clear();
  std::vector<char> name(std::max<std::size_t>(SizesOf(key).LongestSubKey + 1u, 256));
  for (DWORD index = 0;;) {
    DWORD length = static_cast<DWORD>(name.size());
    const LONG code = RegEnumKeyExA(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (code == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (code == ERROR_MORE_DATA && Grow(name, length + std::size_t{1})) continue;
    if (code != ERROR_SUCCESS) return code;
    names.emplace_back(name.data(), length);
    ++index;
  }
}

LONG ReadValues(HKEY key, std::vector<TRegValue>& values) {
  values.clear();
  const TKeySizes sizes = SizesOf(key);
  std::vector<char> name(std::max<std::size_t>(sizes.LongestValueName + 1u, 256));
  std::string data(std::max<std::size_t>(sizes.LargestValue, 1024), '\0');
  for (DWORD index = 0;;) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataSize = static_cast<DWORD>(data.size());
    DWORD type = REG_NONE;
    const LONG code = RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data.data()), &dataSize);
    if (code == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (code == ERROR_MORE_DATA) {
      // Either buffer may be short; the name's length is not always told.
      const bool grown = dataSize > data.size() ? Grow(data, dataSize) : Grow(name, nameLength + std::size_t{1});
      if (grown) continue;
    }
    if (code != ERROR_SUCCESS) return code;
    values.push_back({std::string(name.data(), nameLength), type, data.substr(0, dataSize)});
    ++index;
  }
}

LONG DeleteKeyTree(HKEY parent, const std::string& subKey, REGSAM access) {
  HKEY key = nullptr;
  LONG code = RegOpenKeyExA(parent, subKey.c_str(), 0, access, &key);
  if (code != ERROR_SUCCESS) return code;
  std::vector<std::string> names;
  code = ReadSubKeyNames(key, names);
  for (auto name = names.rbegin(); code == ERROR_SUCCESS && name != names.rend(); ++name) {
    code = DeleteKeyTree(key, *name, access);
    if (code == ERROR_FILE_NOT_FOUND) code = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return code == ERROR_SUCCESS ? RegDeleteKeyA(parent, subKey.c_str()) : code;
}

}  // namespace Registry
