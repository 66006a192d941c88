/*
 * Checks the helpers that list a registry key's subkeys and values, read a single value and delete
 * a whole tree. The fixture creates a key in a temporary root, the tests fill it with plain
 * registry calls, and the helpers read it back. Output variables often start with "left over"
 * contents, which shows that a helper replaces them instead of adding to them. Where order
 * matters, the expected order comes from enumerating the key, not from the order of insertion.
 */
#include "platform/registry/KeyContents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry/RegKey.h"
#include "tests/support/TempRoot.h"

namespace {

class KeyContentsTest : public ::testing::Test {
protected:
  // Declared before Key and so destroyed after it: the key's handle is closed while the root still
  // exists.
  TestSupport::TTempRoot Root;
  Registry::TRegKey Key;

  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Walk", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, Key.Out(),
                              nullptr),
              ERROR_SUCCESS);
  }
  // The name may be a path with backslashes, and the missing keys along it are created too. A
  // failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
  void AddSubKey(const std::string& name) {
    Registry::TRegKey sub;
    ASSERT_EQ(RegCreateKeyExA(Key.Get(), name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, sub.Out(), nullptr),
              ERROR_SUCCESS);
  }
  // The bytes are stored exactly as given, so a string's closing NUL must be part of them. An
  // empty name sets the key's default value.
  void SetValue(const std::string& name, DWORD type, const std::string& bytes) {
    ASSERT_EQ(RegSetValueExA(Key.Get(), name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
};

TEST_F(KeyContentsTest, AnEmptyKeyHasNoSubkeysAndNoValues) {
  std::vector<std::string> names{"left over"};
  std::vector<Registry::TRegValue> values{{"left over", REG_SZ, "x"}};
  EXPECT_EQ(Registry::ReadSubKeyNames(Key.Get(), names), ERROR_SUCCESS);
  EXPECT_EQ(Registry::ReadValues(Key.Get(), values), ERROR_SUCCESS);
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(values.empty());
}

TEST_F(KeyContentsTest, SubkeyNamesComeWholeInEnumerationOrder) {
  // 255 characters is the longest name a registry key can have.
  const std::vector<std::string> added{"b", std::string(255, 'n'), "A"};
  for (const auto& name : added) AddSubKey(name);
  std::vector<std::string> expected;
  for (DWORD index = 0;; ++index) {
    char name[300];
    // Reset on each pass, because the call overwrites it with the length of the name it found. The
    // buffer has room for 255 characters and the NUL.
    DWORD length = sizeof name;
    if (RegEnumKeyExA(Key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    expected.emplace_back(name, length);
  }
  // The loop above stops at any error, not just at the end of the list, so the count proves that
  // it saw every subkey.
  ASSERT_EQ(expected.size(), added.size());

  std::vector<std::string> names;
  EXPECT_EQ(Registry::ReadSubKeyNames(Key.Get(), names), ERROR_SUCCESS);
  EXPECT_EQ(names, expected);
}

TEST_F(KeyContentsTest, ValuesComeWithTheirTypeAndExactBytes) {
  struct TCase {
    std::string Name;
    DWORD Type;
    std::string Bytes;
  };
  // The explicit lengths keep the NULs inside the data: the multi-string is 5 bytes, where a plain
  // literal would end after "a". The 70000 bytes and the 1000-character name test growth of the
  // buffers.
  const std::vector<TCase> cases = {
      {"", REG_SZ, std::string("default\0", 8)},
      {"Interval", REG_DWORD, std::string("\x0a\0\0\0", 4)},
      {"Empty", REG_BINARY, ""},
      {"Large", REG_BINARY, std::string(70000, '\xab')},
      {std::string(1000, 'v'), REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
  };
  for (const auto& c : cases) SetValue(c.Name, c.Type, c.Bytes);

  std::vector<Registry::TRegValue> values;
  ASSERT_EQ(Registry::ReadValues(Key.Get(), values), ERROR_SUCCESS);
  ASSERT_EQ(values.size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name.substr(0, 20));
    bool found = false;
    // Values are matched by name, since their order need not be that of the cases. The size check
    // above rules out extra ones.
    for (const auto& value : values) {
      if (value.Name != c.Name) continue;
      found = true;
      EXPECT_EQ(value.Type, c.Type);
      EXPECT_EQ(value.Bytes, c.Bytes);
    }
    EXPECT_TRUE(found);
  }
}

// The names alone come in the values' enumeration order, however long (past
// the first buffer) and whatever their data; a closed key gives none.
TEST_F(KeyContentsTest, ValueNamesComeWithoutTheirDataInEnumerationOrder) {
  const std::vector<std::string> added{"b", "", std::string(1000, 'v'), "A", "Large"};
  for (const auto& name : added)
    SetValue(name, name == "Large" ? REG_BINARY : REG_SZ, name == "Large" ? std::string(70000, 'L') : "x");
  std::vector<Registry::TRegValue> values;
  ASSERT_EQ(Registry::ReadValues(Key.Get(), values), ERROR_SUCCESS);
  std::vector<std::string> expected;
  for (const auto& value : values) expected.push_back(value.Name);
  ASSERT_EQ(expected.size(), added.size());

  std::vector<std::string> names{"left over"};
  EXPECT_EQ(Registry::ReadValueNames(Key.Get(), names), ERROR_SUCCESS);
  EXPECT_EQ(names, expected);

  // Assigning an empty TRegKey closes the key, so the raw handle is copied first to have a stale
  // one to pass in.
  HKEY closed = Key.Get();
  Key = Registry::TRegKey();
  names = {"left over"};
  EXPECT_EQ(Registry::ReadValueNames(closed, names), ERROR_INVALID_HANDLE);
  // The list is emptied on failure too, so a caller cannot mistake old names for a result.
  EXPECT_TRUE(names.empty());
}

TEST_F(KeyContentsTest, OneValueComesByItsNameWithItsTypeAndExactBytes) {
  struct TCase {
    const char* Name;
    DWORD Type;
    std::string Bytes;
  };
  const std::vector<TCase> cases{
      {"Empty", REG_BINARY, std::string()},
      {"Text", REG_SZ, std::string("text\0", 5)},
      {"List", REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
      {"Nuls", REG_BINARY, std::string("\0\0x\0", 4)},
      {"Large", REG_BINARY, std::string(1024 * 1024, 'L')},
      {"", REG_SZ, std::string("default\0", 8)},
  };
  for (const auto& c : cases) SetValue(c.Name, c.Type, c.Bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Registry::TRegValue value{"left over", REG_DWORD, "x"};
    EXPECT_EQ(Registry::ReadValue(Key.Get(), c.Name, value), ERROR_SUCCESS);
    EXPECT_EQ(value.Name, c.Name);
    EXPECT_EQ(value.Type, c.Type);
    EXPECT_EQ(value.Bytes, c.Bytes);
  }

  // A null name reads the default value, just as the empty name in the last case does.
  Registry::TRegValue byNull;
  EXPECT_EQ(Registry::ReadValue(Key.Get(), nullptr, byNull), ERROR_SUCCESS);
  EXPECT_EQ(byNull.Bytes, std::string("default\0", 8));

  Registry::TRegValue missing{"left over", REG_DWORD, "x"};
  EXPECT_EQ(Registry::ReadValue(Key.Get(), "Missing", missing), ERROR_FILE_NOT_FOUND);
  // A value that is not found clears the old bytes.
  EXPECT_TRUE(missing.Bytes.empty());
}

TEST_F(KeyContentsTest, DeletingATreeTakesEverythingBelowItAndNothingBeside) {
  // Four paths create nine subkeys in all, with branches at two levels of the tree, so the
  // deletion has to come back up from one branch and go on to the next.
  for (const char* path : {"Tree\\a\\deep\\deeper", "Tree\\a\\b", "Tree\\c", "Beside\\kept"}) AddSubKey(path);
  {
    // The scope closes this handle before the tree is deleted. The value written through it makes
    // sure that a key holding data is deleted as well.
    Registry::TRegKey deep;
    ASSERT_EQ(RegOpenKeyExA(Key.Get(), "Tree\\a\\deep", 0, KEY_ALL_ACCESS, deep.Out()), ERROR_SUCCESS);
    const std::string bytes("x\0", 2);
    ASSERT_EQ(RegSetValueExA(deep.Get(), "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()), 2),
              ERROR_SUCCESS);
  }

  EXPECT_EQ(Registry::DeleteKeyTree(Key.Get(), "Tree", KEY_ALL_ACCESS), ERROR_SUCCESS);

  std::vector<std::string> names;
  ASSERT_EQ(Registry::ReadSubKeyNames(Key.Get(), names), ERROR_SUCCESS);
  EXPECT_EQ(names, std::vector<std::string>{"Beside"});
  Registry::TRegKey kept;
  EXPECT_EQ(RegOpenKeyExA(Key.Get(), "Beside\\kept", 0, KEY_READ, kept.Out()), ERROR_SUCCESS);
  // Deleting a tree that is already gone reports that it was not found, not success.
  EXPECT_EQ(Registry::DeleteKeyTree(Key.Get(), "Tree", KEY_ALL_ACCESS), ERROR_FILE_NOT_FOUND);
}

}  // namespace
