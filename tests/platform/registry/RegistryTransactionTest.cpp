/*
 * Checks that registry changes made while a TRegistryTransaction exists last only if Commit is
 * called before it ends. The transaction is never handed to SetText or Text: plain Reg calls made
 * during its lifetime take part in it. Each test therefore closes an inner block before it checks
 * what is left.
 */
#include "platform/registry/RegistryTransaction.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry/RegKey.h"
#include "platform/registry/WinReg.h"
#include "tests/support/StoreHelpers.h"
#include "tests/support/TempRoot.h"

namespace {

using TestSupport::KeyExists;
using TestSupport::TTempRoot;

// Creates the missing keys of the path, then stores the text with its NUL, hence size() + 1. The
// first failing code is returned, so a test can expect a particular refusal.
LONG SetText(const char* path, const char* name, const std::string& text) {
  Registry::TRegKey key;
  LONG code = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Out(), nullptr);
  if (code != ERROR_SUCCESS) return code;
  return RegSetValueExA(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

std::optional<std::string> Text(const char* path, const char* name) {
  Registry::TRegKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.Out()) != ERROR_SUCCESS) return std::nullopt;
  char buffer[64] = {};
  // One byte of the zeroed buffer is held back, so text stored without a NUL still ends. More than
  // 63 bytes fails the query and gives nullopt, like a missing key or value.
  DWORD size = sizeof buffer - 1;
  if (RegQueryValueExA(key.Get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::string(buffer);
}

TEST(RegistryTransaction, NothingIsKeptWithoutCommit) {
  TTempRoot root;
  ASSERT_EQ(SetText("Software\\Kept", "v", "before"), ERROR_SUCCESS);
  {
    Registry::TRegistryTransaction transaction;
    ASSERT_EQ(SetText("Software\\New\\Deeper", "a", "1"), ERROR_SUCCESS);
    ASSERT_EQ(SetText("Software\\Kept", "v", "after"), ERROR_SUCCESS);
    // The calls inside see their own changes.
    EXPECT_EQ(Text("Software\\Kept", "v"), "after");
  }
  EXPECT_FALSE(KeyExists("Software\\New"));
  EXPECT_EQ(Text("Software\\Kept", "v"), "before");
}

// Reads repeated before, inside and after the transaction (the store keeps a
// key's values between calls) never show the dropped change afterwards.
TEST(RegistryTransaction, RepeatedReadsShowNothingOfARolledBackChange) {
  TTempRoot root;
  ASSERT_EQ(SetText("Software\\Kept", "v", "before"), ERROR_SUCCESS);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Text("Software\\Kept", "v"), "before");
  {
    Registry::TRegistryTransaction transaction;
    ASSERT_EQ(SetText("Software\\Kept", "v", "after"), ERROR_SUCCESS);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Text("Software\\Kept", "v"), "after");
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Text("Software\\Kept", "v"), "before");
}

TEST(RegistryTransaction, CommitKeepsEveryChangeAroundAFailedCall) {
  TTempRoot root;
  std::string tooDeep = "Software\\Deep";
  // Software and Deep plus 600 keys make 602 levels, past the 512 that keys may nest, so the call
  // is refused with ERROR_BADKEY.
  for (int i = 0; i < 600; ++i) tooDeep += "\\k";
  {
    Registry::TRegistryTransaction transaction;
    ASSERT_EQ(SetText("Software\\First", "a", "1"), ERROR_SUCCESS);
    EXPECT_EQ(SetText(tooDeep.c_str(), "b", "2"), ERROR_BADKEY);
    ASSERT_EQ(SetText("Software\\Second", "c", "3"), ERROR_SUCCESS);
    transaction.Commit();
  }
  EXPECT_EQ(Text("Software\\First", "a"), "1");
  EXPECT_EQ(Text("Software\\Second", "c"), "3");
  EXPECT_FALSE(KeyExists("Software\\Deep"));
}

}  // namespace
