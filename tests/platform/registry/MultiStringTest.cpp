/*
 * Checks the conversion between a list of strings and the registry's multi-string form, where a
 * NUL ends each item and an empty item ends the list. Well-formed lists go both ways, while
 * incomplete ones are only split.
 */
#include "platform/registry/MultiString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(MultiString, ListsAndItemsConvertBothWays) {
  struct TCase {
    std::string List;  // as it is stored
    std::vector<std::string> Items;
  };
  // The s suffix keeps the embedded NULs. An empty list is stored as a single NUL.
  const std::vector<TCase> cases = {
      {"\0"s, {}},
      {"a\0\0"s, {"a"}},
      {"Tcpip\0Dnscache\0\0"s, {"Tcpip", "Dnscache"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Items.size());
    EXPECT_EQ(Registry::JoinMultiString(c.Items), c.List);
    EXPECT_EQ(Registry::SplitMultiString(std::string_view(c.List)), c.Items);
    // A bare pointer carries no length, so this overload depends on the closing empty item.
    EXPECT_EQ(Registry::SplitMultiString(c.List.c_str()), c.Items);
  }
}

TEST(MultiString, TheFirstEmptyItemOrTheEndOfTheDataEndsTheList) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {""s, {}},
      {"a\0\0b\0\0"s, {"a"}},   // what follows the empty item is not read
      {"a\0b"s, {"a", "b"}},    // the last NUL missing
      {"a\0b\0"s, {"a", "b"}},  // the list's NUL missing
  };
  for (const auto& [data, items] : cases) {
    SCOPED_TRACE(data);
    EXPECT_EQ(Registry::SplitMultiString(std::string_view(data)), items);
  }
  // The cast selects the pointer overload, which takes null as an empty list.
  EXPECT_TRUE(Registry::SplitMultiString(static_cast<const char*>(nullptr)).empty());
}

}  // namespace
