// The real program under Wine, from installation to removal: the dialogue
// through the real boxes, the settings in the real registry, the
// registration with Wine's own service control manager, the service's states
// through ControlService and QueryServiceStatus, the exact request bytes on a
// loopback server, the event log entries (Wine keeps none, but traces each
// string: VEXNOR_TRACE_FILE holds the Wine session's +eventlog trace) and
// the silent uninstallation. Run by wine-e2e.sh, which gives a fresh prefix,
// a display and a Wine session with VEXNOR_TIMER_SCALE set for services.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/win/WinHeaders.h"
#include "tests/win/BoxAnswerer.h"
#include "tests/win/WineSupport.h"
#include "tests/support/LoopbackServer.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::TBoxAnswer;
using TestSupport::TBoxAnswerer;
using TestSupport::TLoopbackServer;
using TestSupport::TServerConnection;
using TestSupport::TServiceHandle;
using TestSupport::Variable;

constexpr const char* ServiceName = "Vexnor_Cron";
constexpr const char* MainKey = "Software\\VexnorCron";

struct TValue {
  LONG Result = ERROR_FILE_NOT_FOUND;
  DWORD Type = REG_NONE;
  std::string Bytes;
};

TValue ReadValue(const std::string& path, const char* name) {
  TValue value;
  HKEY key = nullptr;
  value.Result = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
  if (value.Result != ERROR_SUCCESS) return value;
  char data[1024];
  DWORD size = sizeof data;
  value.Result = ::RegQueryValueExA(key, name, nullptr, &value.Type, reinterpret_cast<BYTE*>(data), &size);
  if (value.Result == ERROR_SUCCESS) value.Bytes.assign(data, size);
  ::RegCloseKey(key);
  return value;
}

std::string Dword(DWORD v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

std::string Sz(const std::string& text) { return text + std::string(1, '\0'); }

bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  ::RegCloseKey(key);
  return true;
}

TEST(WineRun, InstallRunControlAndUninstall) {
  const std::string exe = Variable("VEXNOR_PROGRAM");
  const std::string trace = Variable("VEXNOR_TRACE_FILE");
  ASSERT_FALSE(exe.empty()) << "VEXNOR_PROGRAM names the program under test";
  ASSERT_FALSE(trace.empty()) << "VEXNOR_TRACE_FILE names the Wine session's trace";
  const std::string folder = exe.substr(0, exe.find_last_of('\\') + 1);

  // Every request gets "200 OK" with the body "ok".
  TLoopbackServer server([](TServerConnection& connection) {
    while (connection.ReadRequest())
      if (!connection.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok")) return;
  });
  const std::string siteA = server.Url("/a/cron.php");
  const std::string siteB = server.Url("/b/cron.php");
  // A third site where nothing listens: each pass ends there with an error entry.
  const std::string siteC = "http://127.0.0.1:" + std::to_string(TestSupport::UnusedPort()) + "/c/cron.php";

  // --- Installation through the real boxes ---------------------------------
  std::string licenceText, intervalField, siteField;
  TBoxAnswerer answerer(
      {
          {"Confirm", IDOK, "", nullptr},  // welcome
          {"Confirm", IDYES, "", nullptr},  // log every answer
          {"Time Interval", IDOK, "1", nullptr, &intervalField},
          {"Site Address", IDOK, siteA, nullptr, &siteField},
          {"Confirm", IDYES, "", nullptr},  // another site
          {"Site Address", IDOK, siteB, nullptr},
          {"Confirm", IDYES, "", nullptr},
          {"Site Address", IDOK, siteC, nullptr},
          {"Confirm", IDNO, "", nullptr},
          {"Information", IDOK, "", &licenceText},
          {"Information", IDOK, "", nullptr},  // "Service installed successfully"
      },
      60s);
  const TestSupport::TRun install = TestSupport::RunProgram("\"" + exe + "\" /install", 120s);
  ASSERT_EQ(answerer.Wait(), "");
  ASSERT_TRUE(install.Ended) << "the installation did not end";
  EXPECT_EQ(install.ExitCode, 0u);
  EXPECT_EQ(intervalField, "10 [all selected]");
  EXPECT_EQ(siteField, "http://localhost/vexnor/admin/cron.php [all selected]");
  EXPECT_NE(licenceText.find("The licence comes with the program: " + folder + "LICENSES.txt"), std::string::npos)
      << licenceText;
  EXPECT_NE(::GetFileAttributesA((folder + "LICENSES.txt").c_str()), INVALID_FILE_ATTRIBUTES);

  // --- The settings, with their types --------------------------------------
  const struct {
    std::string Path;
    const char* Name;
    DWORD Type;
    std::string Bytes;
  } values[] = {
      {MainKey, "Logging", REG_DWORD, Dword(1)},
      {MainKey, "Interval", REG_DWORD, Dword(1)},
      {std::string(MainKey) + "\\Sites", "0", REG_SZ, Sz(siteA)},
      {std::string(MainKey) + "\\Sites", "1", REG_SZ, Sz(siteB)},
      {std::string(MainKey) + "\\Sites", "2", REG_SZ, Sz(siteC)},
  };
  for (const auto& v : values) {
    SCOPED_TRACE(v.Name);
    const TValue read = ReadValue(v.Path, v.Name);
    ASSERT_EQ(read.Result, ERROR_SUCCESS);
    EXPECT_EQ(read.Type, v.Type);
    EXPECT_EQ(read.Bytes, v.Bytes);
  }

  // --- The registration ------------------------------------------------------
  // The handle is closed before the uninstallation: the manager deletes a
  // service only when no handle to it is left open.
  {
    TServiceHandle service(ServiceName);
    ASSERT_NE(service.Get(), nullptr) << "OpenServiceA failed: " << service.OpenError();
    {
      std::vector<BYTE> buffer(8192);
      DWORD needed = 0;
      auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
      ASSERT_TRUE(::QueryServiceConfigA(service.Get(), config, static_cast<DWORD>(buffer.size()), &needed));
      EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
      EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
      EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
      EXPECT_EQ(std::string(config->lpBinaryPathName), "\"" + exe + "\"");
      EXPECT_EQ(std::string(config->lpServiceStartName), "LocalSystem");
      EXPECT_EQ(std::string(config->lpDisplayName), "Vexnor Cron");
  }

  // --- Start, a pass, pause, continue, interrogate, stop ---------------------
  ASSERT_EQ(service.State(), static_cast<DWORD>(SERVICE_STOPPED));
  ASSERT_TRUE(::StartServiceA(service.Get(), 0, nullptr)) << ::GetLastError();
  ASSERT_TRUE(service.WaitForState(SERVICE_RUNNING));

  // VEXNOR_TIMER_SCALE 60 makes the one-minute interval a second.
  ASSERT_TRUE(server.WaitFor([&] { return server.Requests().size() >= 2; }, 30s)) << "no pass reached the server";
  const std::vector<TestSupport::TRecordedRequest> requests = server.Requests();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
  const std::string rest =
      "Accept: text/html, */*\r\n"
      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
      "\r\n";
  EXPECT_EQ(requests[0].Bytes, "GET /a/cron.php HTTP/1.1\r\nContent-Type: text/html\r\n" + host + rest);
  EXPECT_EQ(requests[1].Bytes, "GET /b/cron.php HTTP/1.1\r\nContent-Type: text/html\r\n" + host + rest);

  SERVICE_STATUS status{};
  ASSERT_TRUE(::ControlService(service.Get(), SERVICE_CONTROL_PAUSE, &status)) << ::GetLastError();
  ASSERT_TRUE(service.WaitForState(SERVICE_PAUSED));
  ASSERT_TRUE(::ControlService(service.Get(), SERVICE_CONTROL_CONTINUE, &status)) << ::GetLastError();
  ASSERT_TRUE(service.WaitForState(SERVICE_RUNNING));
  ASSERT_TRUE(::ControlService(service.Get(), SERVICE_CONTROL_INTERROGATE, &status)) << ::GetLastError();
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(status.dwControlsAccepted,
            static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN));
  ASSERT_TRUE(::ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) << ::GetLastError();
  ASSERT_TRUE(service.WaitForState(SERVICE_STOPPED));
  }

  // --- The entries, as Wine traces them ---------------------------------------
  const std::string log = TestSupport::ReadTrace();
  EXPECT_NE(log.find("ReportEventW"), std::string::npos) << "no event log trace in " << trace;
  EXPECT_NE(log.find("L\"Service started\""), std::string::npos);
  EXPECT_NE(log.find("L\"" + siteA + "ok\""), std::string::npos);
  EXPECT_NE(log.find("L\"" + siteB + "ok\""), std::string::npos);
  EXPECT_NE(log.find("L\"Service stopped\""), std::string::npos);
  // The failed visit: an error entry with Winsock's number and the client's words.
  EXPECT_NE(log.find("err:eventlog:ReportEventW L\"Socket Error # 10061\\r\\nConnection refused.\""), std::string::npos)
      << log;

  // --- Silent uninstallation --------------------------------------------------
  const TestSupport::TRun uninstall = TestSupport::RunProgram("\"" + exe + "\" /uninstall /silent", 60s);
  ASSERT_TRUE(uninstall.Ended) << "the uninstallation did not end (a box?)";
  EXPECT_EQ(uninstall.ExitCode, 0u);
  EXPECT_FALSE(KeyExists(MainKey));
  TServiceHandle removed(ServiceName);
  EXPECT_EQ(removed.Get(), nullptr);
  EXPECT_EQ(removed.OpenError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

}  // namespace
