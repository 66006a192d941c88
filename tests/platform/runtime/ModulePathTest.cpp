/*
 * Checks how a file name is cut from a path, with slash, backslash and colon all taken as
 * separators, and that the running program's path is absolute and names a regular file.
 */
#include "platform/runtime/ModulePath.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(ModulePathTest, FileNameIsWhatFollowsTheLastSeparator) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/lib/vexnor/vexnorcron", "vexnorcron"},
      {"C:\\Program Files\\Vexnor\\vexnorcron.exe", "vexnorcron.exe"},
      {"C:vexnorcron.exe", "vexnorcron.exe"},
      {"vexnorcron", "vexnorcron"},
      {"/dir/", ""},
      {"a/b\\c:d.e", "d.e"},
  };
  for (auto [path, name] : cases) EXPECT_EQ(ExtractFileName(path), name) << path;
}

TEST(ModulePathTest, TheRunningProgramsFullPath) {
  const std::string path = Platform::ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(std::filesystem::path(path).is_absolute()) << path;
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  EXPECT_EQ(ExecutableFileName(), ExtractFileName(path));
  // A search that starts at position 0 can match only there, so this tests the prefix and allows
  // an ending such as .exe.
  EXPECT_EQ(ExecutableFileName().rfind("runtime_tests", 0), 0u) << ExecutableFileName();
}

}  // namespace
