#include "platform/http/LicenceFile.h"

#include <gtest/gtest.h>

namespace {

TEST(LicenceFile, TheDebianPackagesCopyrightFile) {
  EXPECT_EQ(LicenceFilePath(), "/usr/share/doc/vexnor-cron/copyright");
}

}  // namespace
