#include "platform/runtime/PlatformRoot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/runtime/Exception.h"

#include "tests/support/TempRoot.h"

namespace {

TEST(PlatformRoot, CreatedOwnerOnly) {
  TestSupport::TTempRoot root;
  EXPECT_EQ(Platform::RootPath(), root.Path());
  Platform::EnsureRoot();
  Platform::EnsurePrivateFile(root.Path() / "f.db");
  struct stat st {};
  ASSERT_EQ(::stat(root.Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((root.Path() / "f.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PlatformRoot, AFileInTheRootsPlaceIsRefused) {
  TestSupport::TTempRoot root;
  std::filesystem::create_directories(root.Path().parent_path());
  { std::ofstream(root.Path()) << "not a folder"; }
  EXPECT_THROW(Platform::EnsureRoot(), EOSError);
}

TEST(PlatformRoot, DefaultWithoutEnvironment) {
  ::unsetenv("VEXNOR_ROOT");
  EXPECT_EQ(Platform::RootPath(), "/var/lib/vexnor");
}

}  // namespace
