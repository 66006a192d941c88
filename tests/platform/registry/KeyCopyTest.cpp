/*
 * Checks that SaveKey and RestoreKey return a registry key to its earlier state, including the
 * case where it did not exist. The tests work in a temporary root and use Contents to turn a key
 * and everything below it into text, so one string comparison covers names, types, data and order.
 * SaveKey leaves the optional empty for a missing key, and RestoreKey then deletes whatever has
 * been written there since.
 */
#include "platform/registry/KeyCopy.h"

#include <pthread.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/RegKey.h"
#include "tests/support/TempRoot.h"

namespace {

constexpr const char* Path = "Software\\Saved";

// Creates the key, with any missing parents, before setting the value. The first error code is
// returned, so the test can assert on it.
LONG Set(const std::string& keyPath, const std::string& name, DWORD type, const std::string& bytes) {
  Registry::TRegKey key;
  LONG code =
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Out(), nullptr);
  if (code != ERROR_SUCCESS) return code;
  return RegSetValueExA(key.Get(), name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()));
}

// The key's whole contents, in enumeration order, as one text.
std::string Contents(const std::string& keyPath) {
  Registry::TRegKey key;
  // A missing key gives "(none)" while an existing key without contents gives an empty text, so
  // the two cannot be confused.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, key.Out()) != ERROR_SUCCESS) return "(none)";
  std::string text;
  std::vector<Registry::TRegValue> values;
  EXPECT_EQ(Registry::ReadValues(key.Get(), values), ERROR_SUCCESS);
  // A REG_SZ value "v" holding "deepest" becomes "v=1:deepest;", so a change of type shows even
  // when the bytes are the same.
  for (const auto& value : values) text += value.Name + "=" + std::to_string(value.Type) + ":" + value.Bytes + ";";
  std::vector<std::string> names;
  EXPECT_EQ(Registry::ReadSubKeyNames(key.Get(), names), ERROR_SUCCESS);
  // This recurses once for each level of keys, so the deep test calls it on the normal stack and
  // not inside OnSmallStack.
  for (const auto& name : names) text += "[" + name + "]{" + Contents(keyPath + "\\" + name) + "}";
  return text;
}

TEST(KeyCopyTest, ARestoreBringsBackEveryValueAndSubkeyExactly) {
  TestSupport::TTempRoot root;
  ASSERT_EQ(Set(Path, "Logging", REG_DWORD, std::string("\x01\0\0\0", 4)), ERROR_SUCCESS);
  ASSERT_EQ(Set(Path, "Interval", REG_DWORD, std::string("\x0a\0\0\0", 4)), ERROR_SUCCESS);
  ASSERT_EQ(Set(std::string(Path) + "\\Sites", "0", REG_SZ, std::string("http://a/\0", 10)), ERROR_SUCCESS);
  ASSERT_EQ(Set(std::string(Path) + "\\Sites\\Deeper", "", REG_BINARY, std::string("\0\xff", 2)), ERROR_SUCCESS);
  const std::string before = Contents(Path);

  std::optional<Registry::TKeyCopy> saved;
  std::string failedPath;
  ASSERT_EQ(Registry::SaveKey(HKEY_LOCAL_MACHINE, Path, saved, failedPath), ERROR_SUCCESS);
  ASSERT_TRUE(saved);
  // One change gives an existing value a new type and data, the other adds a subkey. The restore
  // has to overwrite the first and remove the second.
  ASSERT_EQ(Set(Path, "Logging", REG_SZ, "changed"), ERROR_SUCCESS);
  ASSERT_EQ(Set(std::string(Path) + "\\New", "x", REG_SZ, "y"), ERROR_SUCCESS);

  EXPECT_TRUE(Registry::RestoreKey(HKEY_LOCAL_MACHINE, Path, saved));
  EXPECT_EQ(Contents(Path), before);
}

TEST(KeyCopyTest, AKeyThatWasNotThereIsNotThereAfterTheRestore) {
  TestSupport::TTempRoot root;
  // Starts with a copy in place, to show that SaveKey clears it when the key is missing. The
  // missing key still counts as success.
  std::optional<Registry::TKeyCopy> saved{Registry::TKeyCopy{}};
  std::string failedPath;
  ASSERT_EQ(Registry::SaveKey(HKEY_LOCAL_MACHINE, Path, saved, failedPath), ERROR_SUCCESS);
  EXPECT_FALSE(saved);
  ASSERT_EQ(Set(std::string(Path) + "\\Sites", "0", REG_SZ, "written"), ERROR_SUCCESS);

  EXPECT_TRUE(Registry::RestoreKey(HKEY_LOCAL_MACHINE, Path, saved));
  EXPECT_EQ(Contents(Path), "(none)");
}

// Runs `body` on a thread with a stack of `bytes`, as small as a walk that
// recursed down a deep key would overflow.
void OnSmallStack(std::size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // The system refuses a size below PTHREAD_STACK_MIN, so a caller cannot go arbitrarily small.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create takes, so
  // the body travels through the void pointer. The join below keeps it alive while the thread uses
  // it.
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// A key as deep as keys may nest is saved, destroyed as a copy and restored
// on a small stack: no walk recurses.
TEST(KeyCopyTest, AKeyAsDeepAsKeysNestIsSavedAndRestoredOnASmallStack) {
  TestSupport::TTempRoot root;
  std::string bottom = Path;
  // Software and Saved are the first two levels, and depth 2 to 511 adds 510 more, which makes
  // 512.
  for (int depth = 2; depth < 512; ++depth) bottom += "\\k";  // Software\Saved\k... 512 levels
  ASSERT_EQ(Set(bottom, "v", REG_SZ, "deepest"), ERROR_SUCCESS);
  ASSERT_EQ(Set(Path, "top", REG_SZ, "1"), ERROR_SUCCESS);
  const std::string before = Contents(Path);

  // These starting values fail the checks below if the body never runs, since a failed ASSERT in
  // OnSmallStack returns only from that function.
  LONG saved = -1;
  bool restored = false;
  OnSmallStack(96 * 1024, [&] {
    // Declared inside the body so that the copy's destructor also runs on the small stack.
    std::optional<Registry::TKeyCopy> copy;
    std::string failedPath;
    saved = Registry::SaveKey(HKEY_LOCAL_MACHINE, Path, copy, failedPath);
    if (saved == ERROR_SUCCESS) restored = Registry::RestoreKey(HKEY_LOCAL_MACHINE, Path, copy);
  });
  EXPECT_EQ(saved, ERROR_SUCCESS);
  EXPECT_TRUE(restored);
  EXPECT_EQ(Contents(Path), before);
}

}  // namespace
