// The control side without a manager: registration, configuration and
// deletion in the service database, through vexnor-sc and the calls.
#include "platform/scm/WinSvc.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/registry/WinReg.h"
#include "platform/runtime/UniqueFd.h"
#include "tests/support/ManagerFixture.h"
#include "tests/support/Process.h"
#include "tests/support/TempRoot.h"

namespace {

using TestSupport::RunSc;

std::filesystem::path ProbePath() { return TestSupport::BuiltProgram("tests/platform/scm/scm_probe"); }

// GoogleTest builds a new fixture object for each test, so each starts with its own root. The
// tests count on that, as many of them register the same name, Svc.
class ServiceControlTest : public ::testing::Test {
protected:
  TestSupport::TTempRoot Root;
};

// The tool's failure text in full, so tests can compare whole outputs. Failure("OpenService",
// 1060, text) gives "[SC] OpenService FAILED 1060:", a blank line, the text and another blank
// line.
std::string Failure(const std::string& operation, int code, const std::string& text) {
  return "[SC] " + operation + " FAILED " + std::to_string(code) + ":\n\n" + text + "\n\n";
}

// Follows one registration from creation to deletion. Names match without regard to case, and qc
// prints the name as it was typed, not as it was registered.
TEST_F(ServiceControlTest, CreateQueryConfigAndDeleteThroughTheTool) {
  // An option ends in = and its value is the next argument. The quotes inside the binPath value
  // belong to the value and are stored with it, as they keep the blank in the folder name from
  // splitting the path.
  auto created = RunSc({"create", "Vexnor_Test", "binPath=", "\"/opt/vexnor dir/svc\" -x", "start=", "auto",
                        "DisplayName=", "Vexnor Test"});
  EXPECT_EQ(created.Out, "[SC] CreateService SUCCESS\n");
  EXPECT_EQ(created.ExitCode, 0);

  auto config = RunSc({"qc", "vexnor_test"});
  EXPECT_EQ(config.ExitCode, 0);
  // TYPE is hexadecimal, so 10 is SERVICE_WIN32_OWN_PROCESS. The command gave no type, error
  // control or account, so those three lines show the defaults.
  EXPECT_EQ(config.Out,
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

  // Differs from the registered name in case alone, and still collides with it.
  auto again = RunSc({"create", "VEXNOR_TEST", "binPath=", "/bin/true"});
  EXPECT_EQ(again.Out, Failure("CreateService", 1073, "The service exists already."));
  EXPECT_EQ(again.ExitCode, 1);

  auto deleted = RunSc({"delete", "Vexnor_Test"});
  EXPECT_EQ(deleted.Out, "[SC] DeleteService SUCCESS\n");
  EXPECT_EQ(deleted.ExitCode, 0);
  // After the deletion the name already fails when it is opened, so the error names OpenService
  // and not the query.
  EXPECT_EQ(RunSc({"qc", "Vexnor_Test"}).Out,
            Failure("OpenService", 1060, "The service does not exist as an installed service."));
}

// All six verbs open the service before they do anything else, so they fail alike in OpenService.
// No manager runs here, and yet the missing name is what gets reported.
TEST_F(ServiceControlTest, UnknownServiceGives1060ForEveryVerb) {
  for (const auto& verb : {"qc", "query", "delete", "start", "stop", "history"}) {
    auto result = RunSc({verb, "NoSuchService"});
    EXPECT_EQ(result.Out, Failure("OpenService", 1060, "The service does not exist as an installed service.")) << verb;
    EXPECT_EQ(result.ExitCode, 1) << verb;
  }
}

// The service is registered first, so that opening it succeeds and the failure comes from the call
// that needs the manager. That message carries no error number, which is why Failure cannot build
// it.
TEST_F(ServiceControlTest, WithoutAManagerEveryVerbThatNeedsOneSaysSo) {
  ASSERT_EQ(RunSc({"create", "Svc", "binPath=", "/bin/true"}).ExitCode, 0);
  // Operation is the call that the tool must name as failed. The verbs that send a control share
  // ControlService.
  const struct {
    std::vector<std::string> Args;
    const char* Operation;
  } cases[] = {
      {{"start", "Svc"}, "StartService"},
      {{"start", "Svc", "an", "argument"}, "StartService"},
      {{"stop", "Svc"}, "ControlService"},
      {{"pause", "Svc"}, "ControlService"},
      {{"continue", "Svc"}, "ControlService"},
      {{"interrogate", "Svc"}, "ControlService"},
      {{"control", "Svc", "200"}, "ControlService"},
      {{"query", "Svc"}, "QueryServiceStatus"},
      {{"queryex", "Svc"}, "QueryServiceStatusEx"},
      {{"history", "Svc"}, "QueryServiceStatusHistory"},
      {{"wait", "Svc", "RUNNING"}, "WaitServiceState"},
      {{"query"}, "EnumServicesStatus"},
      {{"query", "state=", "all"}, "EnumServicesStatus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    auto result = RunSc(c.Args);
    EXPECT_EQ(result.Out, "[SC] " + std::string(c.Operation) +
                              " FAILED:\n\nNo service control manager is running at '" + Root.Path().string() +
                              "'.\n\n");
    EXPECT_EQ(result.ExitCode, 1);
  }
  // A stale socket that nobody answers on is no manager either.
  const auto socketPath = Root.Path() / "scm.sock";
  Platform::TUniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
  ASSERT_TRUE(stale);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(stale.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Closing the socket leaves its file in place, and since nobody ever listened on it, a
  // connection is refused. The tool must report this just as it reports a missing file.
  stale.Reset();
  EXPECT_NE(RunSc({"stop", "Svc"}).Out.find("No service control manager is running at"), std::string::npos);
  // What needs only the registry still works, and an unknown name is still 1060.
  EXPECT_EQ(RunSc({"qc", "Svc"}).ExitCode, 0);
  // The name is looked up before the manager is, so an unregistered service is reported as such
  // even with no manager to start it.
  EXPECT_EQ(RunSc({"start", "Other"}).Out,
            Failure("OpenService", 1060, "The service does not exist as an installed service."));
  EXPECT_EQ(RunSc({"delete", "Svc"}).Out, "[SC] DeleteService SUCCESS\n");
}

// The names are created out of order and must come back sorted without regard to case: alpha comes
// before Bravo, although a capital B sorts first by byte value.
TEST_F(ServiceControlTest, EnumerationGoesByNameAndResumesWhereTheBufferWasFull) {
  for (const char* name : {"Charlie", "alpha", "Bravo"})
    ASSERT_EQ(RunSc({"create", name, "binPath=", "/bin/true", "DisplayName=", std::string("The ") + name}).ExitCode, 0);
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
  ASSERT_NE(manager, nullptr);
  // Room for one record and its names at a time.
  std::vector<std::uint64_t> buffer((sizeof(ENUM_SERVICE_STATUSA) + 32) / sizeof(std::uint64_t));
  // The buffer is made of 64-bit words so that the records, which hold pointers, are aligned. Its
  // 32 spare bytes take the longest pair of names, Charlie and The Charlie, which need 20 with
  // their zeros, but not a second record.
  auto* services = reinterpret_cast<ENUM_SERVICE_STATUSA*>(buffer.data());
  const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  std::vector<std::string> seen;
  // Carries the position from one call to the next. It starts at 0 and has to be handed back
  // untouched.
  DWORD resume = 0;
  // Three calls are enough. The bound keeps a resume position that does not advance from looping
  // without end.
  for (int call = 0; call < 10; ++call) {
    DWORD needed = 0, returned = 0;
    BOOL done =
        EnumServicesStatusA(manager, SERVICE_WIN32, SERVICE_STATE_ALL, services, size, &needed, &returned, &resume);
    ASSERT_EQ(returned, 1u);
    seen.push_back(std::string(services[0].lpServiceName) + "/" + services[0].lpDisplayName);
    // Without a manager nothing runs.
    EXPECT_EQ(services[0].ServiceStatus.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    // Success means that the last record has been delivered. Until then the call fails with
    // ERROR_MORE_DATA although it has filled in a record.
    if (done) break;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_GT(needed, 0u);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"alpha/The alpha", "Bravo/The Bravo", "Charlie/The Charlie"}));
  // A finished listing sets the position back to 0, so the next call would begin again from the
  // first name.
  EXPECT_EQ(resume, 0u);

  // Starts at 7 so that a call which leaves the count alone cannot pass for one that found
  // nothing.
  DWORD needed = 0, returned = 7;
  resume = 0;
  // No service is active without a manager. An empty result is a success, not an error.
  EXPECT_TRUE(EnumServicesStatusA(manager, SERVICE_WIN32, SERVICE_ACTIVE, services, size, &needed, &returned, &resume));
  EXPECT_EQ(returned, 0u);
  // A state filter of 0 selects neither active nor inactive services, and is refused instead of
  // listing none.
  EXPECT_FALSE(EnumServicesStatusA(manager, SERVICE_WIN32, 0, services, size, &needed, &returned, &resume));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The right to enumerate is part of what the handle was opened with, and SC_MANAGER_CONNECT does
  // not include it.
  SC_HANDLE connectOnly = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  EXPECT_FALSE(
      EnumServicesStatusA(connectOnly, SERVICE_WIN32, SERVICE_STATE_ALL, services, size, &needed, &returned, &resume));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseServiceHandle(connectOnly);
  CloseServiceHandle(manager);
}

// The changes pile up on one service in the order of the table, so a row can also show that an
// earlier setting survived. The row that sets error= and type= still expects DISABLED from the
// second row.
TEST_F(ServiceControlTest, ConfigChangesARegistrationWithTheChecksOfCreate) {
  ASSERT_EQ(RunSc({"create", "Svc", "binPath=", "/bin/true", "DisplayName=", "Old Name"}).ExitCode, 0);
  // Builds a line of qc: eight blanks and the label, padded to 27 columns, then the value. An
  // empty label gives the continuation line that a second dependency is printed on.
  auto field = [](const std::string& label, const std::string& value) {
    std::string line = "        " + label;
    line.resize(27, ' ');
    return line + ": " + value + "\n";
  };
  // An empty value clears a setting or brings back its default: the display name falls back to the
  // service name and the account to LocalSystem. Option names and the words for start types are
  // taken in any case.
  const struct {
    std::vector<std::string> Options;
    std::string Shown;  // the line of qc that shows the change
  } changes[] = {
      {{"start=", "auto"}, field("START_TYPE", "2   AUTO_START")},
      {{"START=", "Disabled"}, field("START_TYPE", "4   DISABLED")},
      {{"binPath=", "\"/opt/vexnor dir/svc\" -x"}, field("BINARY_PATH_NAME", "\"/opt/vexnor dir/svc\" -x")},
      {{"DisplayName=", "New Name"}, field("DISPLAY_NAME", "New Name")},
      {{"displayname=", ""}, field("DISPLAY_NAME", "Svc")},
      {{"obj=", ".\\alice"}, field("SERVICE_START_NAME", ".\\alice")},
      {{"obj=", ""}, field("SERVICE_START_NAME", "LocalSystem")},
      {{"error=", "severe", "type=", "share"},
       field("TYPE", "20  WIN32_SHARE_PROCESS") + field("START_TYPE", "4   DISABLED") +
           field("ERROR_CONTROL", "2   SEVERE")},
      {{"group=", "Group B"}, field("LOAD_ORDER_GROUP", "Group B")},
      {{"depend=", "One/Two"}, field("DEPENDENCIES", "One") + field("", "Two")},
      {{"depend=", "", "group=", ""}, field("LOAD_ORDER_GROUP", "")},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.Options[0] + " " + c.Options[1]);
    std::vector<std::string> args{"config", "svc"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    auto result = RunSc(args);
    EXPECT_EQ(result.Out, "[SC] ChangeServiceConfig SUCCESS\n");
    EXPECT_EQ(result.ExitCode, 0);
    auto config = RunSc({"qc", "Svc"}).Out;
    // Shown may span several lines, which must then stand next to each other in the output.
    EXPECT_NE(config.find(c.Shown), std::string::npos) << config;
  }
  // The state that all the refusals below must leave as it is. The last row cleared the
  // dependencies too but showed only the group, so they are checked here.
  const std::string before = RunSc({"qc", "Svc"}).Out;
  EXPECT_NE(before.find(field("DEPENDENCIES", "")), std::string::npos) << before;

  // What create refuses, config refuses too, and nothing changes.
  const std::string invalid = Failure("ChangeServiceConfig", 87, "A parameter is not valid.");
  // There are two kinds of refusal. Words the tool knows but the call rejects, such as boot, give
  // error 87; what the tool cannot parse gives the usage. An empty binPath is of the first kind, a
  // missing one of the second. The row with DisplayName= shows that a valid option is not applied
  // when another beside it is refused.
  const struct {
    std::vector<std::string> Args;
    std::string Output;  // empty: the usage, after what is wrong
  } refused[] = {
      {{"config", "Svc", "start=", "boot"}, invalid},
      {{"config", "Svc", "start=", "system", "DisplayName=", "Changed"}, invalid},
      {{"config", "Svc", "binPath=", ""}, invalid},
      {{"config", "Svc", "start=", "sometimes"}, ""},
      {{"config", "Svc", "type=", "kernel"}, ""},
      {{"config", "Svc", "frequency=", "often"}, ""},
      {{"config", "Svc", "binPath="}, ""},
      {{"config", "Svc", "tag=", "3"}, ""},
      {{"config", "Svc"}, ""},
      {{"config", "NoSuchService", "start=", "auto"},
       Failure("OpenService", 1060, "The service does not exist as an installed service.")},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    auto result = RunSc(c.Args);
    EXPECT_EQ(result.ExitCode, 1);
    if (c.Output.empty()) {
      EXPECT_NE(result.Out.find("USAGE:"), std::string::npos) << result.Out;
    } else {
      EXPECT_EQ(result.Out, c.Output);
    }
  }
  // Only an administrator may change what the manager will run.
  ::chmod(Root.Path().parent_path().c_str(), 0711);
  ::chmod(Root.Path().c_str(), 0711);
  auto asNobody = TestSupport::RunAsNobody(TestSupport::ScProgram(), {"config", "Svc", "binPath=", "/tmp/mine"});
  EXPECT_EQ(asNobody.ExitCode, 1) << asNobody.Out;
  // Compared only now, so it covers every refused row as well as the attempt made as nobody.
  EXPECT_EQ(RunSc({"qc", "Svc"}).Out, before);
}

// Creates one service with nearly all optional settings and one with few, then reads the registry
// directly. This pins down which values are written and which are left out, which qc alone cannot
// show.
TEST_F(ServiceControlTest, CreateServiceStoresTheRegistryValues) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr) << GetLastError();
  DWORD tag = 3;
  // The literal's own terminating zero follows the last written one, and together they end the
  // list of dependencies.
  SC_HANDLE service = CreateServiceA(manager, "Tagged", "Tagged Service", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_SEVERE, "/bin/true", "Group A", &tag,
                                     "DepOne\0DepTwo\0", nullptr, nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();
  CloseServiceHandle(service);
  DWORD noTag = 0;
  // The counterpart with no group, no dependencies and a tag of 0. Its display name is null as
  // well.
  SC_HANDLE plain =
      CreateServiceA(manager, "Plain", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                     SERVICE_ERROR_NORMAL, "/bin/true", nullptr, &noTag, nullptr, ".\\someone", nullptr);
  ASSERT_NE(plain, nullptr) << GetLastError();
  CloseServiceHandle(plain);
  CloseServiceHandle(manager);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Tagged", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD type = 0;
  BYTE data[256];
  // The size goes in as the room in data and comes out as the length of the value, so it must be
  // set again before each query.
  DWORD size = sizeof data;
  ASSERT_EQ(RegQueryValueExA(key, "DependOnService", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  // Each name brings its zero and one more ends the list: 6 + 1 + 6 + 1 + 1 = 15 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), std::string("DepOne\0DepTwo\0\0", 15));
  size = sizeof data;
  ASSERT_EQ(RegQueryValueExA(key, "Tag", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  // A REG_DWORD is stored low byte first, so a tag of 3 shows in the first byte.
  EXPECT_EQ(data[0], 3);
  size = sizeof data;
  ASSERT_EQ(RegQueryValueExA(key, "ObjectName", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // The account was passed as null, and the default is written out in its place.
  EXPECT_STREQ(reinterpret_cast<char*>(data), "LocalSystem");
  RegCloseKey(key);

  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Plain", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  size = sizeof data;
  // The value must be absent, not present as 0. The same goes for the group and the dependencies
  // below, which must not be stored as empty text.
  EXPECT_EQ(RegQueryValueExA(key, "Tag", nullptr, &type, data, &size), ERROR_FILE_NOT_FOUND);
  size = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "Group", nullptr, &type, data, &size), ERROR_FILE_NOT_FOUND);
  size = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "DependOnService", nullptr, &type, data, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);

  // The same settings again, now through the tool, with the second dependency on a line of its
  // own.
  auto config = RunSc({"qc", "Tagged"}).Out;
  EXPECT_NE(config.find("        ERROR_CONTROL      : 2   SEVERE\n"), std::string::npos) << config;
  EXPECT_NE(config.find("        LOAD_ORDER_GROUP   : Group A\n"), std::string::npos) << config;
  EXPECT_NE(config.find("        TAG                : 3\n"), std::string::npos) << config;
  EXPECT_NE(config.find("        DEPENDENCIES       : DepOne\n"
                        "                           : DepTwo\n"),
            std::string::npos)
      << config;
}

// The arguments that vary between the refused calls. Each row breaks one of them and keeps the
// others valid, so a refusal can be pinned on that one.
struct TBadCreate {
  const char* Name;
  const char* Binary;
  DWORD Type;
  DWORD Start;
  DWORD ErrorControl;
};

// The name becomes a key under Services, where a backslash would separate two keys. The numbers 5
// and 4 lie one past the highest start type and the highest error control.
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
    // Clears the code left by the row before, which would otherwise pass for the answer to this
    // one.
    SetLastError(0);
    EXPECT_EQ(CreateServiceA(manager, c.Name, nullptr, SERVICE_ALL_ACCESS, c.Type, c.Start, c.ErrorControl, c.Binary,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << (c.Name ? c.Name : "(null)");
  }
  // Nothing was written for any of them.
  HKEY key = nullptr;
  // Several rows use the name Svc, so a call that wrote its key before checking all the arguments
  // would have left it behind.
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Svc", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  CloseServiceHandle(manager);
}

// A handle carries its kind and the rights it was opened with, and each call checks both. A wrong
// kind gives ERROR_INVALID_HANDLE and a missing right gives ERROR_ACCESS_DENIED.
TEST_F(ServiceControlTest, HandlesAreCheckedForKindAndAccess) {
  SC_HANDLE connectOnly = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(connectOnly, nullptr);
  // The arguments are valid and the tool can create this very service a few lines below, so the
  // refusal is down to the handle's rights alone.
  EXPECT_EQ(CreateServiceA(connectOnly, "Svc", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, 1, "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_EQ(RunSc({"create", "Svc", "binPath=", "/bin/true"}).ExitCode, 0);
  // SC_MANAGER_CONNECT is enough to open a service. The rights of the new handle are those asked
  // for here and are not taken from the manager's.
  SC_HANDLE queryOnly = OpenServiceA(connectOnly, "Svc", SERVICE_QUERY_STATUS);
  ASSERT_NE(queryOnly, nullptr);
  EXPECT_FALSE(DeleteService(queryOnly));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteService(connectOnly));  // a manager handle is no service handle
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseServiceHandle(queryOnly));
  EXPECT_FALSE(CloseServiceHandle(queryOnly));  // closed already
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A machine name other than null is refused as a bad argument.
  EXPECT_EQ(OpenSCManagerA("elsewhere", nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseServiceHandle(connectOnly);
}

// A closed handle stays closed whatever is opened after it, and a handle never
// handed out is refused alike: no call through either reaches a service.
TEST_F(ServiceControlTest, ClosedOrUnknownHandlesAreRefusedAndReachNoService) {
  // The display name is the last letter of the service name. The check at the end relies on this
  // when it takes name + 3.
  ASSERT_EQ(RunSc({"create", "SvcA", "binPath=", "/bin/true", "DisplayName=", "A"}).ExitCode, 0);
  ASSERT_EQ(RunSc({"create", "SvcB", "binPath=", "/bin/true", "DisplayName=", "B"}).ExitCode, 0);
  SC_HANDLE closedManager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(closedManager, nullptr);
  SC_HANDLE closedService = OpenServiceA(closedManager, "SvcA", SERVICE_ALL_ACCESS);
  ASSERT_NE(closedService, nullptr);
  ASSERT_TRUE(CloseServiceHandle(closedService));
  ASSERT_TRUE(CloseServiceHandle(closedManager));
  // Handles opened after the close, as many as a freed handle could be reused for.
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  std::vector<SC_HANDLE> later;
  // All eight refer to SvcB. Should a closed handle's value come into use again, a call through it
  // would change or delete SvcB, and the checks at the end would notice.
  for (int i = 0; i < 8; ++i) {
    later.push_back(OpenServiceA(manager, "SvcB", SERVICE_ALL_ACCESS));
    ASSERT_NE(later.back(), nullptr);
  }

  // The middle handle is a made-up number, so the calls have to recognise it as unknown without
  // following it as a pointer.
  const struct {
    const char* Name;
    SC_HANDLE Handle;
  } cases[] = {
      {"closed", closedService},
      {"never handed out", reinterpret_cast<SC_HANDLE>(static_cast<std::uintptr_t>(0x1234))},
      {"null", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SetLastError(0);
    // Asks for a change that would be plain to see in qc: start type DISABLED and the display name
    // Stale.
    EXPECT_FALSE(ChangeServiceConfigA(c.Handle, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, "Stale"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(DeleteService(c.Handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DWORD needed = 0;
    SetLastError(0);
    // Asking with no buffer is the usual way to learn the size and fails on a good handle too, so
    // it is the error code that shows the handle was refused.
    EXPECT_FALSE(QueryServiceConfigA(c.Handle, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(CloseServiceHandle(c.Handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  SetLastError(0);
  // A closed manager handle opens nothing, although SvcB exists and another manager handle is
  // open.
  EXPECT_EQ(OpenServiceA(closedManager, "SvcB", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // Both services must still be registered, with the start type and display name they were created
  // with.
  for (const char* name : {"SvcA", "SvcB"}) {
    auto config = RunSc({"qc", name});
    EXPECT_EQ(config.ExitCode, 0) << name;
    EXPECT_NE(config.Out.find("        START_TYPE         : 3   DEMAND_START\n"), std::string::npos) << name;
    EXPECT_NE(config.Out.find(std::string("        DISPLAY_NAME       : ") + (name + 3) + "\n"), std::string::npos)
        << name;
  }
  // The refused calls must not have closed any of the live handles either.
  for (SC_HANDLE handle : later) EXPECT_TRUE(CloseServiceHandle(handle));
  EXPECT_TRUE(CloseServiceHandle(manager));
}

// Full access is settled when the manager is opened, not at the first write. The probe asks for it
// as nobody and gets error 5, then as the user running the test and gets ok.
TEST_F(ServiceControlTest, FullAccessNeedsTheRightToWriteTheStore) {
  // The store exists (root-owned, 0600) and its folders can be passed through.
  ASSERT_EQ(RunSc({"create", "Svc", "binPath=", "/bin/true"}).ExitCode, 0);
  ::chmod(Root.Path().parent_path().c_str(), 0711);
  ::chmod(Root.Path().c_str(), 0711);
  auto asNobody = TestSupport::RunAsNobody(ProbePath(), {"open-manager"});
  EXPECT_EQ(asNobody.Out, "error 5\n");
  auto asRoot = TestSupport::Run(ProbePath(), {"open-manager"});
  EXPECT_EQ(asRoot.Out, "ok\n");
  // The tool's create meets the same refusal, so its message names OpenSCManager and the creation
  // itself is never tried.
  auto create = TestSupport::RunAsNobody(TestSupport::ScProgram(), {"create", "Other", "binPath=", "/bin/true"});
  EXPECT_EQ(create.Out, Failure("OpenSCManager", 5,
                                "Cannot read the platform root '" + Root.Path().string() + "': Access is denied."));
}

// As nobody against root's own root, no manager running: a root it may not
// read is "Access is denied" (5), one it can read but does not own is refused
// as not its own; never "the service does not exist".
TEST_F(ServiceControlTest, AnotherUserHearsThatItMayNotUseTheRoot) {
  // Changing to the user nobody takes root, and the expected text names user 0 as the owner of the
  // root folder.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run vexnor-sc as nobody";
  ASSERT_EQ(RunSc({"create", "Svc", "binPath=", "/bin/true"}).ExitCode, 0);
  ::chmod(Root.Path().parent_path().c_str(), 0711);
  const std::string root = Root.Path().string();
  // 0700 shuts nobody out and 0711 lets it pass through without reading, so both count as
  // unreadable. 0755 can be read, and then the owner decides, which gives 1920. The database is
  // made readable to all in each round, so the answer depends on the folder and not on the file.
  const struct {
    mode_t Mode;
    std::string Output;
  } cases[] = {
      {0700, Failure("OpenSCManager", 5, "Cannot read the platform root '" + root + "': Access is denied.")},
      {0711, Failure("OpenSCManager", 5, "Cannot read the platform root '" + root + "': Access is denied.")},
      {0755, Failure("OpenSCManager", 1920, "The platform root '" + root + "' is owned by user 0, not by nobody.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mode);
    ::chmod(Root.Path().c_str(), c.Mode);
    ::chmod((Root.Path() / "registry.db").c_str(), 0644);
    // Verbs that need a manager and one that needs only the registry must answer alike, because
    // opening the manager fails before they differ.
    for (const char* verb : {"query", "qc", "start", "stop"}) {
      SCOPED_TRACE(verb);
      auto result = TestSupport::RunAsNobody(TestSupport::ScProgram(), {verb, "Svc"});
      EXPECT_NE(result.ExitCode, 0);
      EXPECT_EQ(result.Out, c.Output);
    }
  }
}

// The calls themselves, under the tool, answer a refused store with its code.
TEST_F(ServiceControlTest, TheCallsAnswerARefusedStoreWithItsCode) {
  // Registered while the folder still has its original mode. Once it is writable by everyone, the
  // store is refused.
  ASSERT_EQ(RunSc({"create", "Svc", "binPath=", "/bin/true"}).ExitCode, 0);
  ::chmod(Root.Path().c_str(), 0777);
  // Connecting alone succeeds even now. The refusal comes with OpenServiceA, which has to look the
  // name up in the store.
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(OpenServiceA(manager, "Svc", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANT_ACCESS_FILE);
  CloseServiceHandle(manager);
}

// Svc is never registered in this test, yet the answers are about the command line and not error
// 1060. The arguments are therefore checked before any service is opened.
TEST_F(ServiceControlTest, BadCommandLinesAreRefusedWithTheUsage) {
  auto result = RunSc({"create", "Svc", "binPath="});
  EXPECT_NE(result.Out.find("has no value"), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find("USAGE:"), std::string::npos);
  // The value of start= is wrong although the rest of the line is complete, so nothing may be
  // created.
  EXPECT_EQ(RunSc({"create", "Svc", "start=", "sometimes", "binPath=", "/x"}).ExitCode, 1);
  EXPECT_EQ(RunSc({"frobnicate", "Svc"}).ExitCode, 1);
  EXPECT_EQ(RunSc({"control", "Svc", "abc"}).ExitCode, 1);
  // A code is decimal digits whose value fits a DWORD, nothing else.
  for (const char* code : {"+200", " 200", "200 ", "0x80", "-1", "4294967296", "99999999999999999999"}) {
    SCOPED_TRACE(code);
    // 4294967296 is one more than a DWORD can hold and the twenty nines exceed even 64 bits.
    // Neither may wrap round to a small code that would then be sent.
    const auto refused = RunSc({"control", "Svc", code});
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_NE(refused.Out.find("control needs one numeric code"), std::string::npos) << refused.Out;
  }
  // Giving no verb is an error, while asking for help is not, so the exit codes differ.
  EXPECT_EQ(RunSc({}).ExitCode, 1);
  auto help = RunSc({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Out.find("history NAME"), std::string::npos);
}

}  // namespace
