#include "platform/http/LicenceFile.h"

#include <gtest/gtest.h>

#include "platform/runtime/ModulePath.h"

namespace {

TEST(LicenceFile, BesideTheProgram) {
  const std::string program = Platform::ExecutablePath();
  ASSERT_FALSE(program.empty());
  const std::string folder = program.substr(0, program.size() - ExtractFileName(program).size());
  EXPECT_EQ(Http::LicenceFilePath(), folder + "LICENSES.txt");
  EXPECT_EQ(folder.back(), '\\');
}

}  // namespace
