// The control side without a manager: registration, configuration and
// deletion in the service database, through vexnor-sc and the calls.
#include "platform/scm/WinSvc.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/registry/WinReg.h"
#include "tests/platform/scm/ScmTestSupport.h"
#include "tests/support/TempRoot.h"

namespace {

using ScmTest::RunSc;

class ServiceControlTest : public ::testing::Test {
protected:
  TestSupport::TTempRoot Root;
};

std::string Failure(const std::string& operation, int code, const std::string& text) {
  return "[SC] " + operation + " FAILED " + std::to_string(code) + ":\n\n" + text + "\n\n";
}

TEST_F(ServiceControlTest, CreateQueryConfigAndDeleteThroughTheTool) {
  auto created = RunSc({"create", "Vexnor_Test", "binPath=", "\"/opt/vexnor dir/svc\" -x", "start=", "auto",
                        "DisplayName=", "Vexnor Test"});
  EXPECT_EQ(created.Output, "[SC] CreateService SUCCESS\n");
  EXPECT_EQ(created.ExitCode, 0);

  auto config = RunSc({"qc", "vexnor_test"});
  EXPECT_EQ(config.ExitCode, 0);
  EXPECT_EQ(config.Output,
            "[SC] QueryServiceConfig SUCCESS\n"
            "\n"
            "SERVICE_NAME: vexnor_test\n"
            "        TYPE               : 10  WIN32_OWN_PROCESS\n"
            "        START_TYPE         : 2   AUTO_START\n"
            "        ERROR_CONTROL      : 1   NORMAL\n"
            "        BINARY_PATH_NAME   : \"/opt/vexnor dir/svc\" -x\n"
            "        LOAD_ORDER_GROUP   : \n"
            "        TAG                : 0\n"
            "        DISPLAY_NAME       : Vexnor Test\n"
            "        DEPENDENCIES       : \n"
            "        SERVICE_START_NAME : LocalSystem\n");

  auto again = RunSc({"create", "VEXNOR_TEST", "binPath=", "/bin/true"});
  EXPECT_EQ(again.Output, Failure("CreateService", 1073, "The service exists already."));
  EXPECT_EQ(again.ExitCode, 1073 & 0xFF);

  auto deleted = RunSc({"delete", "Vexnor_Test"});
  EXPECT_EQ(deleted.Output, "[SC] DeleteService SUCCESS\n");
  EXPECT_EQ(deleted.ExitCode, 0);
  EXPECT_EQ(RunSc({"qc", "Vexnor_Test"}).Output,
            Failure("OpenService", 1060, "The service does not exist as an installed service."));
}

TEST_F(ServiceControlTest, UnknownServiceGives1060ForEveryVerb) {
  for (const auto& verb : {"qc", "query", "delete", "start", "stop", "history"}) {
    auto result = RunSc({verb, "NoSuchService"});
    EXPECT_EQ(result.Output, Failure("OpenService", 1060, "The service does not exist as an installed service."))
        << verb;
    EXPECT_EQ(result.ExitCode, 1060 & 0xFF) << verb;
  }
}

TEST_F(ServiceControlTest, WithoutAManagerStartAndControlsFailClearly) {
  ASSERT_EQ(RunSc({"create", "Svc", "binPath=", "/bin/true"}).ExitCode, 0);
  EXPECT_EQ(RunSc({"start", "Svc"}).Output,
            Failure("StartService", 1053, "The service did not answer the start or control request in time."));
  EXPECT_EQ(RunSc({"stop", "Svc"}).Output, Failure("ControlService", 1062, "The service has not been started."));
  EXPECT_EQ(RunSc({"query", "Svc"}).Output,
            Failure("QueryServiceStatus", 1062, "The service has not been started."));
}

TEST_F(ServiceControlTest, CreateServiceStoresTheRegistryValues) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr) << GetLastError();
  DWORD tag = 3;
  SC_HANDLE service = CreateServiceA(manager, "Tagged", "Tagged Service", SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_SEVERE,
                                     "/bin/true", "Group A", &tag, "DepOne\0DepTwo\0", nullptr, nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();
  CloseServiceHandle(service);
  DWORD noTag = 0;
  SC_HANDLE plain = CreateServiceA(manager, "Plain", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, "/bin/true", nullptr, &noTag, nullptr,
                                   ".\\someone", nullptr);
  ASSERT_NE(plain, nullptr) << GetLastError();
  CloseServiceHandle(plain);
  CloseServiceHandle(manager);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Tagged", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD type = 0;
  BYTE data[256];
  DWORD size = sizeof data;
  ASSERT_EQ(RegQueryValueExA(key, "DependOnService", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), std::string("DepOne\0DepTwo\0\0", 15));
  size = sizeof data;
  ASSERT_EQ(RegQueryValueExA(key, "Tag", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(data[0], 3);
  size = sizeof data;
  ASSERT_EQ(RegQueryValueExA(key, "ObjectName", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_STREQ(reinterpret_cast<char*>(data), "LocalSystem");
  RegCloseKey(key);

  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Plain", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  size = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "Tag", nullptr, &type, data, &size), ERROR_FILE_NOT_FOUND);
  size = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "Group", nullptr, &type, data, &size), ERROR_FILE_NOT_FOUND);
  size = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "DependOnService", nullptr, &type, data, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);

  auto config = RunSc({"qc", "Tagged"}).Output;
  EXPECT_NE(config.find("        ERROR_CONTROL      : 2   SEVERE\n"), std::string::npos) << config;
  EXPECT_NE(config.find("        LOAD_ORDER_GROUP   : Group A\n"), std::string::npos) << config;
  EXPECT_NE(config.find("        TAG                : 3\n"), std::string::npos) << config;
  EXPECT_NE(config.find("        DEPENDENCIES       : DepOne\n"
                        "                           : DepTwo\n"),
            std::string::npos)
      << config;
}

struct TBadCreate {
  const char* Name;
  const char* Binary;
  DWORD Type;
  DWORD Start;
  DWORD ErrorControl;
};

TEST_F(ServiceControlTest, CreateServiceRefusesBadArguments) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  const TBadCreate cases[] = {
      {nullptr, "/bin/true", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, 1},
      {"", "/bin/true", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, 1},
      {"A\\B", "/bin/true", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, 1},
      {"A/B", "/bin/true", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, 1},
      {"Svc", nullptr, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, 1},
      {"Svc", "", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, 1},
      {"Svc", "/bin/true", 0x1, SERVICE_DEMAND_START, 1},
      {"Svc", "/bin/true", SERVICE_WIN32_OWN_PROCESS, SERVICE_BOOT_START, 1},
      {"Svc", "/bin/true", SERVICE_WIN32_OWN_PROCESS, 5, 1},
      {"Svc", "/bin/true", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, 4},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateServiceA(manager, c.Name, nullptr, SERVICE_ALL_ACCESS, c.Type, c.Start, c.ErrorControl,
                             c.Binary, nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << (c.Name ? c.Name : "(null)");
  }
  // Nothing was written for any of them.
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Svc", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  CloseServiceHandle(manager);
}

TEST_F(ServiceControlTest, HandlesAreCheckedForKindAndAccess) {
  SC_HANDLE connectOnly = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(connectOnly, nullptr);
  EXPECT_EQ(CreateServiceA(connectOnly, "Svc", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, 1, "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_EQ(RunSc({"create", "Svc", "binPath=", "/bin/true"}).ExitCode, 0);
  SC_HANDLE queryOnly = OpenServiceA(connectOnly, "Svc", SERVICE_QUERY_STATUS);
  ASSERT_NE(queryOnly, nullptr);
  EXPECT_FALSE(DeleteService(queryOnly));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteService(connectOnly));  // a manager handle is no service handle
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseServiceHandle(queryOnly));
  EXPECT_FALSE(CloseServiceHandle(queryOnly));  // closed already
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenSCManagerA("elsewhere", nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseServiceHandle(connectOnly);
}

TEST_F(ServiceControlTest, FullAccessNeedsTheRightToWriteTheStore) {
  // The store exists (root-owned, 0600) and its folders can be passed through.
  ASSERT_EQ(RunSc({"create", "Svc", "binPath=", "/bin/true"}).ExitCode, 0);
  ::chmod(Root.Path().parent_path().c_str(), 0711);
  ::chmod(Root.Path().c_str(), 0711);
  auto asNobody = ScmTest::RunAsNobody({ScmTest::ProbePath(), "open-manager"});
  EXPECT_EQ(asNobody.Output, "error 5\n");
  auto asRoot = ScmTest::Run({ScmTest::ProbePath(), "open-manager"});
  EXPECT_EQ(asRoot.Output, "ok\n");
  auto create = ScmTest::RunAsNobody({ScmTest::ScPath(), "create", "Other", "binPath=", "/bin/true"});
  EXPECT_EQ(create.Output,
            Failure("OpenSCManager", 5, "Cannot read the platform root '" + Root.Path().string() + "': Access is denied."));
}

// As nobody against root's own root, no manager running: a root it may not
// read is "Access is denied" (5), one it can read but does not own is refused
// as not its own; never "the service does not exist".
TEST_F(ServiceControlTest, AnotherUserHearsThatItMayNotUseTheRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run vexnor-sc as nobody";
  ASSERT_EQ(RunSc({"create", "Svc", "binPath=", "/bin/true"}).ExitCode, 0);
  ::chmod(Root.Path().parent_path().c_str(), 0711);
  const std::string root = Root.Path().string();
  const struct {
    mode_t Mode;
    std::string Output;
  } cases[] = {
      {0700, Failure("OpenSCManager", 5, "Cannot read the platform root '" + root + "': Access is denied.")},
      {0711, Failure("OpenSCManager", 5, "Cannot read the platform root '" + root + "': Access is denied.")},
      {0755, Failure("OpenSCManager", 1920,
                     "The platform root '" + root + "' is owned by user 0, not by nobody.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mode);
    ::chmod(Root.Path().c_str(), c.Mode);
    ::chmod((Root.Path() / "registry.db").c_str(), 0644);
    for (const char* verb : {"query", "qc", "start", "stop"}) {
      SCOPED_TRACE(verb);
      auto result = ScmTest::RunAsNobody({ScmTest::ScPath(), verb, "Svc"});
      EXPECT_NE(result.ExitCode, 0);
      EXPECT_EQ(result.Output, c.Output);
    }
  }
}

// The calls themselves, under the tool, answer a refused store with its code.
TEST_F(ServiceControlTest, TheCallsAnswerARefusedStoreWithItsCode) {
  ASSERT_EQ(RunSc({"create", "Svc", "binPath=", "/bin/true"}).ExitCode, 0);
  ::chmod(Root.Path().c_str(), 0777);
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(OpenServiceA(manager, "Svc", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANT_ACCESS_FILE);
  CloseServiceHandle(manager);
}

TEST_F(ServiceControlTest, BadCommandLinesAreRefusedWithTheUsage) {
  auto result = RunSc({"create", "Svc", "binPath="});
  EXPECT_NE(result.Output.find("has no value"), std::string::npos) << result.Output;
  EXPECT_NE(result.Output.find("USAGE:"), std::string::npos);
  EXPECT_EQ(RunSc({"create", "Svc", "start=", "sometimes", "binPath=", "/x"}).ExitCode, 1639 & 0xFF);
  EXPECT_EQ(RunSc({"frobnicate", "Svc"}).ExitCode, 1639 & 0xFF);
  EXPECT_EQ(RunSc({"control", "Svc", "abc"}).ExitCode, 1639 & 0xFF);
  auto help = RunSc({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Output.find("history NAME"), std::string::npos);
}

}  // namespace
