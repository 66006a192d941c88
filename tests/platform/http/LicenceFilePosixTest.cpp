#include "platform/http/LicenceFile.h"

#include <gtest/gtest.h>

namespace {

TEST(LicenceFile, TheDebianPackagesCopyrightFile) {
  EXPECT_EQ(Http::LicenceFilePath(), "/usr/share/doc/vexnor-cron/copyright");
}

}  // namespace
