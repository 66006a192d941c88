#include "platform/registry/KeyContents.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/registry/RegKey.h"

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

LONG ReadValueNames(HKEY key, std::vector<std::string>& names) {
  names.clear();
  // The count alone is cheap to ask; a name longer than the buffer grows it.
  DWORD count = 0;
  LONG code = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                               nullptr, nullptr);
  if (code != ERROR_SUCCESS) return code;
  names.reserve(count);
  std::vector<char> name(256);
  for (DWORD index = 0;;) {
    DWORD length = static_cast<DWORD>(name.size());
    code = RegEnumValueA(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (code == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (code == ERROR_MORE_DATA && Grow(name, length + std::size_t{1})) continue;
    if (code != ERROR_SUCCESS) return code;
    names.emplace_back(name.data(), length);
    ++index;
  }
}

LONG ReadValue(HKEY key, const char* name, TRegValue& value) {
  value = {name == nullptr ? std::string() : std::string(name), REG_NONE, std::string()};
  DWORD size = 0;
  LONG code = RegQueryValueExA(key, name, nullptr, &value.Type, nullptr, &size);
  if (code != ERROR_SUCCESS) return code;
  value.Bytes.resize(size);
  for (;;) {
    DWORD got = static_cast<DWORD>(value.Bytes.size());
    code = RegQueryValueExA(key, name, nullptr, &value.Type, reinterpret_cast<BYTE*>(value.Bytes.data()), &got);
    // The value grew since its size was asked: try again with room for what it holds now.
    if (code == ERROR_MORE_DATA && Grow(value.Bytes, got)) continue;
    if (code != ERROR_SUCCESS) {
      value.Bytes.clear();
      return code;
    }
    value.Bytes.resize(got);
    return ERROR_SUCCESS;
  }
}

LONG DeleteKeyTree(HKEY parent, const std::string& subKey, REGSAM access) {
  // A walk down the tree with a list of the keys open on the way, not a
  // recursion: a tree of any depth costs heap, never stack.
  struct TFrame {
    TRegKey Key;
    std::string Name;               // below the key of the frame before it (or `parent`)
    std::vector<std::string> Left;  // the subkeys still to delete, the last index at the back
  };
  std::vector<TFrame> frames;
  auto enter = [&](HKEY below, const std::string& name) -> LONG {
    TFrame frame{TRegKey(), name, {}};
    LONG code = RegOpenKeyExA(below, name.c_str(), 0, access, frame.Key.Out());
    if (code == ERROR_SUCCESS) code = ReadSubKeyNames(frame.Key.Get(), frame.Left);
    if (code == ERROR_SUCCESS) frames.push_back(std::move(frame));
    return code;
  };
  LONG code = enter(parent, subKey);
  if (code != ERROR_SUCCESS) return code;
  while (!frames.empty()) {
    TFrame& top = frames.back();
    if (!top.Left.empty()) {
      const std::string name = std::move(top.Left.back());
      top.Left.pop_back();
      code = enter(top.Key.Get(), name);
      // A subkey gone meanwhile counts as deleted.
      if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND) return code;
      continue;
    }
    const std::string name = std::move(top.Name);
    frames.pop_back();
    code = RegDeleteKeyA(frames.empty() ? parent : frames.back().Key.Get(), name.c_str());
    if (code != ERROR_SUCCESS && (frames.empty() || code != ERROR_FILE_NOT_FOUND)) return code;
  }
  return ERROR_SUCCESS;
}

}  // namespace Registry
