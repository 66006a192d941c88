#pragma once
// Double-NUL lists, as REG_MULTI_SZ values and the service calls' dependency
// lists hold them: each item ends with a NUL, and an empty item (a second NUL
// in a row) ends the list. Header-only and free of any system call, so every
// build and every part shares it.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace Registry {

// `items` as a double-NUL list; no items make the one NUL that ends the list.
inline std::string JoinMultiString(const std::vector<std::string>& items) {
  std::string list;
  for (const std::string& item : items) {
    list += item;
    list += '\0';
  }
  list += '\0';
  return list;
}

// The items of the double-NUL list in `data`, up to its empty item or the end
// of `data` (a last item whose NUL is missing still counts).
inline std::vector<std::string> SplitMultiString(std::string_view data) {
  std::vector<std::string> items;
  while (!data.empty() && data.front() != '\0') {
    const std::size_t end = std::min(data.find('\0'), data.size());
    items.emplace_back(data.substr(0, end));
    data.remove_prefix(std::min(end + 1, data.size()));
  }
  return items;
}

// The items of the double-NUL list at `list`; none for nullptr.
inline std::vector<std::string> SplitMultiString(const char* list) {
  if (list == nullptr) return {};
  std::size_t size = 0;
  while (list[size] != '\0') size += std::strlen(list + size) + 1;
  return SplitMultiString(std::string_view(list, size));
}

}  // namespace Registry
