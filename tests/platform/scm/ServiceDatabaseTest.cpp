#include "platform/scm/ServiceDatabase.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/scm/WinSvc.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"

namespace {

using Scm::TServiceConfig;
using Scm::TServiceDatabase;

TServiceConfig Config(const std::string& name) {
  TServiceConfig config;
  config.Name = name;
  config.Type = SERVICE_WIN32_OWN_PROCESS;
  config.Start = SERVICE_DEMAND_START;
  config.ImagePath = "/bin/true";
  config.DisplayName = name + " shown";
  return config;
}

// Another process's change to the store, made with vexnor-reg.
void RegElsewhere(const std::vector<std::string>& args) {
  TestSupport::TChildProcess tool(TestSupport::BuiltProgram("tools/vexnor-reg/vexnor-reg"), args);
  ASSERT_EQ(tool.WaitForExit(std::chrono::seconds(30)), 0) << tool.Err();
}

// A service read after a listing (in any letter case) is the one the store
// holds now: its stored name and values, gone once deleted, found once
// created, whichever process changed the store after the listing.
TEST(ServiceDatabaseTest, AListedServiceIsReadAsTheStoreHoldsItNow) {
  TestSupport::TTempRoot root;
  for (const char* name : {"Alpha", "Beta"}) ASSERT_EQ(TServiceDatabase::Create(Config(name)), ERROR_SUCCESS);
  std::vector<std::string> names;
  ASSERT_EQ(TServiceDatabase::List(names), ERROR_SUCCESS);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta"}));

  TServiceConfig config;
  ASSERT_EQ(TServiceDatabase::Read("ALPHA", config), ERROR_SUCCESS);
  EXPECT_EQ(config.Name, "Alpha");
  EXPECT_EQ(config.DisplayName, "Alpha shown");

  const std::string services = std::string("HKLM\\") + Scm::ServicesKeyPath;
  RegElsewhere({"delete", services + "\\Beta", "/f"});
  EXPECT_EQ(TServiceDatabase::Read("Beta", config), ERROR_SERVICE_DOES_NOT_EXIST);
  std::string stored;
  EXPECT_EQ(TServiceDatabase::Find("beta", stored), ERROR_SERVICE_DOES_NOT_EXIST);

  RegElsewhere({"add", services + "\\Gamma", "/v", "DisplayName", "/d", "Gamma shown", "/f"});
  ASSERT_EQ(TServiceDatabase::Read("gamma", config), ERROR_SUCCESS);
  EXPECT_EQ(config.Name, "Gamma");
  EXPECT_EQ(config.DisplayName, "Gamma shown");

  // Removed and created again by this process in other letters: the new spelling.
  ASSERT_EQ(TServiceDatabase::Remove("alpha"), ERROR_SUCCESS);
  EXPECT_EQ(TServiceDatabase::Read("Alpha", config), ERROR_SERVICE_DOES_NOT_EXIST);
  ASSERT_EQ(TServiceDatabase::Create(Config("ALPHA")), ERROR_SUCCESS);
  ASSERT_EQ(TServiceDatabase::Find("Alpha", stored), ERROR_SUCCESS);
  EXPECT_EQ(stored, "ALPHA");
  ASSERT_EQ(TServiceDatabase::List(names), ERROR_SUCCESS);
  EXPECT_EQ(names, (std::vector<std::string>{"ALPHA", "Gamma"}));
}

}  // namespace
