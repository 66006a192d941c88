/*
 * Drives TRegistry through storing, reading, listing and deleting, and checks both the results and
 * the exact error texts. Each test declares its TTempRoot before the TRegistry objects, so it
 * outlives them. Put seeds values and KeyExists checks keys from outside the object under test. A
 * TRegistry gets its root key first, then a current key from OpenKey, and the value calls work on
 * that current key. A refused write throws ERegistryException naming the value, while OpenKey and
 * DeleteKey answer false.
 */
#include "platform/registry/Registry.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/Exception.h"
#include "tests/support/StoreHelpers.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Throws.h"

namespace {

using TestSupport::TTempRoot;

// The bytes travel as a std::string with an explicit length, so NULs inside the data survive.
// Built from the bare literal, "\x07\x00\x00\x00" would stop at its first NUL and hold one byte
// instead of four.
void Put(const char* path, const char* name, DWORD type, const std::string& bytes) {
  TestSupport::PutValue(path, name, type, bytes);
}

using TestSupport::KeyExists;

TEST(Registry, WritesAndReadsBackWhatCallersStore) {
  TTempRoot root;
  {
    // The writer ends with this block, so what the reader finds below has to come from the store
    // and not from the object that wrote it.
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(registry.OpenKey("Software\\Roundtrip", true));
    registry.WriteInteger("Number", -5);
    registry.WriteString("Text", "http://example.test/cron.php");
    registry.WriteString("Empty", "");
  }
  TRegistry reader(KEY_READ);
  reader.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reader.OpenKey("Software\\Roundtrip", false));
  EXPECT_EQ(reader.ReadInteger("Number"), -5);
  EXPECT_EQ(reader.ReadString("Text"), "http://example.test/cron.php");
  EXPECT_EQ(reader.ReadString("Empty"), "");
  // The leftover entry proves that GetValueNames replaces the vector's contents instead of
  // appending to them.
  std::vector<std::string> names{"stale"};
  reader.GetValueNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Number", "Text", "Empty"}));
  // The stored bytes: a little-endian DWORD and the text with its NUL.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Roundtrip", 0, KEY_READ, &key), ERROR_SUCCESS);
  BYTE data[64];
  DWORD size = sizeof data, type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "Number", nullptr, &type, data, &size), ERROR_SUCCESS);
  // -5 as an unsigned 32-bit number is 0xFFFFFFFB, and with the lowest byte first that is fb ff ff
  // ff.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), std::string("\xfb\xff\xff\xff", 4));
  // size is both input and output: the query above left 4 in it, so it must hold the buffer's
  // capacity again before the next call.
  size = sizeof data;
  ASSERT_EQ(RegQueryValueExA(key, "Empty", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 1u);
  RegCloseKey(key);
}

TEST(Registry, ReadErrorsNameTheValue) {
  TTempRoot root;
  const char* path = "Software\\Typed";
  Put(path, "Dword", REG_DWORD, std::string("\x07\x00\x00\x00", 4));
  Put(path, "Binary4", REG_BINARY, "abcd");
  Put(path, "ShortText", REG_SZ, std::string("12\0", 3));
  // Size separates the two integer errors. ShortText's 3 bytes fit in a DWORD, so its type is what
  // gets refused, while these 6 bytes and the 8 of Qword do not fit and fail as data.
  Put(path, "LongText", REG_SZ, std::string("12345\0", 6));
  Put(path, "Qword", REG_QWORD, std::string(8, '\x01'));
  Put(path, "Expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\cron\0", 18));
  Put(path, "NoNul", REG_SZ, "unterminated");
  Put(path, "Embedded", REG_SZ, std::string("first\0second\0", 13));
  Put(path, "NoData", REG_SZ, "");
  Put(path, "Multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5));

  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  registry.OpenKey(path, false);
  struct {
    const char* Name;
    // Picks ReadInteger or ReadString, which lets one value appear twice: Dword reads as 7 but is
    // a type error as a string.
    bool Integer;
    std::string Expected;  // the value read, or the error text
  } cases[] = {
      {"Dword", true, "7"},
      {"Binary4", true, "Invalid data type for 'Binary4'"},
      {"ShortText", true, "Invalid data type for 'ShortText'"},
      {"LongText", true, "Failed to get data for 'LongText'"},
      {"Qword", true, "Failed to get data for 'Qword'"},
      {"Missing", true, "Failed to get data for 'Missing'"},
      {"Expand", false, "%SystemRoot%\\cron"},
      {"NoNul", false, "unterminated"},
      {"Embedded", false, "first"},
      {"NoData", false, ""},
      {"Missing", false, ""},
      {"Dword", false, "Invalid data type for 'Dword'"},
      {"Multi", false, "Invalid data type for 'Multi'"},
      {"Binary4", false, "Invalid data type for 'Binary4'"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = c.Integer ? std::to_string(registry.ReadInteger(c.Name)) : registry.ReadString(c.Name);
    } catch (const ERegistryException& e) {
      got = e.Message();
    }
    EXPECT_EQ(got, c.Expected) << c.Name << (c.Integer ? " as integer" : " as string");
  }
}

TEST(Registry, WithoutCurrentKeyReadsFailAndNamesStayEmpty) {
  TTempRoot root;
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(registry.OpenKey("Software\\Absent", false));
  TestSupport::ExpectThrowsMessage<ERegistryException>([&] { registry.ReadInteger("Logging"); },
                                                       "Failed to get data for 'Logging'");
  // Without a current key ReadString gives an empty string where ReadInteger throws, the same
  // split as for a missing value.
  EXPECT_EQ(registry.ReadString("Site"), "");
  TestSupport::ExpectThrowsMessage<ERegistryException>([&] { registry.WriteInteger("Logging", 1); },
                                                       "Failed to set data for 'Logging'");
  TestSupport::ExpectThrowsMessage<ERegistryException>([&] { registry.WriteString("0", "x"); },
                                                       "Failed to set data for '0'");
  std::vector<std::string> names{"stale"};
  registry.GetValueNames(names);
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(KeyExists("Software\\Absent"));
}

TEST(Registry, ReadAccessObjectCreatesKeysButCannotWriteValues) {
  TTempRoot root;
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  // Creation goes by the second argument and not by the access asked for, so the missing levels
  // are made here although the object may only read values.
  EXPECT_TRUE(registry.OpenKey("Software\\Made\\ByReader", true));
  EXPECT_TRUE(KeyExists("Software\\Made\\ByReader"));
  TestSupport::ExpectThrowsMessage<ERegistryException>([&] { registry.WriteInteger("Interval", 10); },
                                                       "Failed to set data for 'Interval'");
  registry.CloseKey();
  TestSupport::ExpectThrowsMessage<ERegistryException>([&] { registry.ReadInteger("Interval"); },
                                                       "Failed to get data for 'Interval'");
}

TEST(Registry, DeleteKeyRemovesTheWholeTree) {
  TTempRoot root;
  Put("Software\\Gone\\Sites", "0", REG_SZ, std::string("a\0", 2));
  // RegDeleteKeyA refuses a key that still has subkeys, so a tree with several branches and levels
  // checks that DeleteKey also clears what lies below.
  Put("Software\\Gone\\Deep\\Deeper\\Deepest", "x", REG_DWORD, std::string(4, '\0'));
  Put("Software\\Gone\\Deep\\Other", "", REG_SZ, "");
  Put("Software\\Gone", "Logging", REG_DWORD, std::string(4, '\0'));
  Put("Software\\Kept", "Logging", REG_DWORD, std::string(4, '\0'));
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(registry.DeleteKey("Software\\Gone"));
  EXPECT_FALSE(KeyExists("Software\\Gone"));
  EXPECT_TRUE(KeyExists("Software\\Kept"));
  EXPECT_FALSE(registry.DeleteKey("Software\\Gone"));  // missing: nothing happens
  EXPECT_FALSE(registry.DeleteKey(""));                // never the whole root
  EXPECT_TRUE(KeyExists("Software\\Kept"));
}

TEST(Registry, CurrentKeyDeletedUnderneathFailsCleanly) {
  TTempRoot root;
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  registry.OpenKey("Software\\Vanishing", true);
  registry.WriteInteger("Logging", 1);
  // Deleting through a second object leaves the first one with its current key still open but gone
  // from the store.
  TRegistry remover;
  remover.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(remover.DeleteKey("Software\\Vanishing"));
  TestSupport::ExpectThrowsMessage<ERegistryException>([&] { registry.ReadInteger("Logging"); },
                                                       "Failed to get data for 'Logging'");
  TestSupport::ExpectThrowsMessage<ERegistryException>([&] { registry.WriteInteger("Logging", 1); },
                                                       "Failed to set data for 'Logging'");
  std::vector<std::string> names;
  registry.GetValueNames(names);
  EXPECT_TRUE(names.empty());
  // The refused write must not bring the deleted key back.
  EXPECT_FALSE(KeyExists("Software\\Vanishing"));
}

TEST(Registry, OpenKeyReplacesTheCurrentKey) {
  TTempRoot root;
  // Both keys hold the same value name with different data, so the number read tells which one is
  // current: 1 for One, 2 for Two.
  Put("Software\\One", "Which", REG_DWORD, std::string("\x01\0\0\0", 4));
  Put("Software\\Two", "Which", REG_DWORD, std::string("\x02\0\0\0", 4));
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(registry.OpenKey("Software\\One", false));
  ASSERT_TRUE(registry.OpenKey("Software\\Two", false));
  EXPECT_EQ(registry.ReadInteger("Which"), 2);
  // A failed open leaves the current key as it was.
  EXPECT_FALSE(registry.OpenKey("Software\\Three", false));
  EXPECT_EQ(registry.ReadInteger("Which"), 2);
  EXPECT_EQ(registry.RootKey(), HKEY_LOCAL_MACHINE);
}

}  // namespace
