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
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/WinHeaders.h"
#include "tests/support/LoopbackServer.h"
#include "tests/win/BoxAnswerer.h"
#include "tests/win/WineSupport.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::TBoxAnswer;
using TestSupport::TBoxAnswerer;
using TestSupport::TBoxWay;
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

// An answer given another way than by a button.
TBoxAnswer By(const char* caption, TBoxWay way) {
  TBoxAnswer answer;
  answer.Caption = caption;
  answer.Way = way;
  return answer;
}

void UninstallSilently(const std::string& exe) {
  const TestSupport::TRun uninstall = TestSupport::RunProgram("\"" + exe + "\" /uninstall /silent", 60s);
  ASSERT_TRUE(uninstall.Ended) << "the uninstallation did not end (a box?)";
  EXPECT_EQ(uninstall.ExitCode, 0u);
}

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
          {"Confirm", IDOK, "", nullptr},   // welcome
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

// Escape and the close button on the two Yes/No questions: closing the
// logging question stores Logging = 0 as No does, closing "Add another site
// address?" asks for one more site, and only No (Escape) ends the loop. The
// second run goes over the registration the first made: the same answers by
// Escape, then the failure box.
TEST(WineRun, EscapeAndTheCloseButtonOnTheYesNoQuestions) {
  const std::string exe = Variable("VEXNOR_PROGRAM");
  ASSERT_FALSE(exe.empty());
  const std::string siteA = "http://127.0.0.1:1/a/cron.php", siteB = "http://127.0.0.1:1/b/cron.php";
  const std::string sites = std::string(MainKey) + "\\Sites";
  {
    TBoxAnswerer answerer(
        {
            By("Confirm", TBoxWay::PressEscape),  // welcome: Escape goes on
            By("Confirm", TBoxWay::CloseButton),  // logging
            {"Time Interval", IDOK, "1", nullptr},
            {"Site Address", IDOK, siteA, nullptr},
            By("Confirm", TBoxWay::CloseButton),  // another site: asks again
            {"Site Address", IDOK, siteB, nullptr},
            By("Confirm", TBoxWay::PressEscape),  // another site: No
            {"Information", IDOK, "", nullptr},
            {"Information", IDOK, "", nullptr},  // installed
        },
        60s);
    const TestSupport::TRun install = TestSupport::RunProgram("\"" + exe + "\" /install", 120s);
    ASSERT_EQ(answerer.Wait(), "");
    ASSERT_TRUE(install.Ended);
    EXPECT_EQ(install.ExitCode, 0u);
    EXPECT_EQ(ReadValue(MainKey, "Logging").Bytes, Dword(0));
    EXPECT_EQ(ReadValue(sites, "0").Bytes, Sz(siteA));
    EXPECT_EQ(ReadValue(sites, "1").Bytes, Sz(siteB));
    EXPECT_EQ(ReadValue(sites, "2").Result, ERROR_FILE_NOT_FOUND);
  }
  {
    std::string failure;
    TBoxAnswer failureBox{"Error", IDOK, "", &failure};
    TBoxAnswerer answerer(
        {
            {"Confirm", IDOK, "", nullptr},
            By("Confirm", TBoxWay::PressEscape),  // logging: No
            {"Time Interval", IDOK, "1", nullptr},
            {"Site Address", IDOK, siteB, nullptr},
            By("Confirm", TBoxWay::PressEscape),
            {"Information", IDOK, "", nullptr},
            failureBox,
        },
        60s);
    const TestSupport::TRun install = TestSupport::RunProgram("\"" + exe + "\" /install", 120s);
    ASSERT_EQ(answerer.Wait(), "");
    ASSERT_TRUE(install.Ended);
    EXPECT_EQ(install.ExitCode, 0u);
    const std::string exists = "Service \"Vexnor Cron\" failed to install with error: \"System Error.  Code: 1073.";
    EXPECT_EQ(failure.rfind(exists, 0), 0u) << failure;
    const TValue logging = ReadValue(MainKey, "Logging");
    EXPECT_EQ(logging.Type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(logging.Bytes, Dword(0));
    EXPECT_EQ(ReadValue(sites, "0").Bytes, Sz(siteB));
    EXPECT_EQ(ReadValue(sites, "1").Result, ERROR_FILE_NOT_FOUND);
  }
  UninstallSilently(exe);
}

// `wide` in the ANSI code page, when it has an exact form there.
bool IsAnsi(const std::wstring& wide, std::string& ansi) {
  BOOL usedDefault = FALSE;
  char buffer[MAX_PATH * 2] = {};
  const int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, buffer, sizeof buffer,
                                           nullptr, &usedDefault);
  if (length <= 0 || usedDefault) return false;
  ansi = buffer;
  return true;
}

// Installed from a folder whose name the ANSI code page cannot write, the
// service is registered under the file's short path and runs from there, or,
// where the volume has no short name, the installation shows its failure box
// and registers nothing; never a path of "?"s that names no file.
TEST(WineRun, InstallFromAFolderOutsideTheAnsiCodePage) {
  const std::string exe = Variable("VEXNOR_PROGRAM");
  ASSERT_FALSE(exe.empty());
  const std::wstring folder = L"C:\\\u0421\u043b\u0443\u0436\u0431\u0430 Cron";  // "Служба Cron"
  const std::wstring copy = folder + L"\\vexnorcron.exe";
  std::wstring wideExe(exe.size() + 1, L'\0');
  wideExe.resize(static_cast<std::size_t>(
      ::MultiByteToWideChar(CP_ACP, 0, exe.c_str(), -1, wideExe.data(), static_cast<int>(wideExe.size())) - 1));
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(::CopyFileW(wideExe.c_str(), copy.c_str(), FALSE)) << ::GetLastError();
  std::string ansiCopy;
  ASSERT_FALSE(IsAnsi(copy, ansiCopy)) << "the code page writes the folder: nothing to show here";

  // What the registration may name: the short path, when it is ANSI.
  std::string shortPath;
  {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = ::GetShortPathNameW(copy.c_str(), buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || !IsAnsi(buffer, shortPath)) shortPath.clear();
  }

  TLoopbackServer server([](TServerConnection& connection) {
    while (connection.ReadRequest())
      if (!connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
  });
  std::string licence, lastCaption, lastText;
  TBoxAnswer last{"", IDOK, "", &lastText};
  last.CaptionShown = &lastCaption;
  TBoxAnswerer answerer(
      {
          {"Confirm", IDOK, "", nullptr},
          {"Confirm", IDNO, "", nullptr},
          {"Time Interval", IDOK, "1", nullptr},
          {"Site Address", IDOK, server.Url("/cron.php"), nullptr},
          {"Confirm", IDNO, "", nullptr},
          {"Information", IDOK, "", &licence},
          last,  // the success box or the failure box
      },
      60s);
  const TestSupport::TRun install = TestSupport::RunProgram(L"\"" + copy + L"\" /install", 120s);
  ASSERT_EQ(answerer.Wait(), "");
  ASSERT_TRUE(install.Ended);
  EXPECT_EQ(install.ExitCode, 0u);
  EXPECT_NE(licence.find("LICENSES.txt beside vexnorcron.exe"), std::string::npos) << licence;

  std::cout << "registered under " << (shortPath.empty() ? "no path: the volume has no ANSI short name" : shortPath)
            << "\n";
  if (shortPath.empty()) {
    EXPECT_EQ(lastCaption, "Error");
    EXPECT_EQ(lastText,
              "Service \"Vexnor Cron\" failed to install with error: \"System Error.  Code: 1113.\r\n"
              "No mapping for the Unicode character exists in the target multi-byte code page\"");
    {
      TServiceHandle none(ServiceName);
      EXPECT_EQ(none.OpenError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    }
    ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, MainKey);
  } else {
    EXPECT_EQ(lastCaption, "Information");
    EXPECT_EQ(lastText, "Service installed successfully");
    TServiceHandle service(ServiceName);
    ASSERT_NE(service.Get(), nullptr) << service.OpenError();
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    ASSERT_TRUE(::QueryServiceConfigA(service.Get(), config, static_cast<DWORD>(buffer.size()), &needed));
    EXPECT_EQ(std::string(config->lpBinaryPathName), "\"" + shortPath + "\"");
    ASSERT_TRUE(::StartServiceA(service.Get(), 0, nullptr)) << ::GetLastError();
    ASSERT_TRUE(service.WaitForState(SERVICE_RUNNING));
    EXPECT_TRUE(server.WaitFor([&] { return !server.Requests().empty(); }, 30s)) << "no pass reached the server";
    SERVICE_STATUS status{};
    ASSERT_TRUE(::ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) << ::GetLastError();
    ASSERT_TRUE(service.WaitForState(SERVICE_STOPPED));
  }
  if (!shortPath.empty()) UninstallSilently(exe);
  ::DeleteFileW(copy.c_str());
  ::RemoveDirectoryW(folder.c_str());
}

// A run of the installation with a console of its own, broken off at the
// interval box (closing the console is not among the ways: Wine's console
// ends the program without the CTRL_CLOSE_EVENT Windows sends first): settings are there before it starts, the dialogue has
// deleted them and written Logging = 0 when the box is up, and whatever
// breaks it off must put the old ones back and register nothing.
class TBrokenOffDialogue : public ::testing::Test {
protected:
  const std::string Sites = std::string(MainKey) + "\\Sites";
  const std::string OldSite = "http://old.example/cron.php";

  void SetUp() override {
    const std::string exe = Variable("VEXNOR_PROGRAM");
    ASSERT_FALSE(exe.empty());
    HKEY key = nullptr;
    ASSERT_EQ(
        ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, Sites.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const std::string old = Sz(OldSite);
    ::RegSetValueExA(key, "0", 0, REG_SZ, reinterpret_cast<const BYTE*>(old.data()), static_cast<DWORD>(old.size()));
    ::RegCloseKey(key);
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, MainKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD logging = 1, interval = 7;
    ::RegSetValueExA(key, "Logging", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&logging), sizeof logging);
    ::RegSetValueExA(key, "Interval", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&interval), sizeof interval);
    ::RegCloseKey(key);

    TBoxAnswerer answerer(
        {
            {"Confirm", IDOK, "", nullptr},
            {"Confirm", IDNO, "", nullptr},  // Logging = 0 is written
            By("Time Interval", TBoxWay::LeaveUp),
        },
        60s);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    std::string line = "\"" + exe + "\" /install";
    ASSERT_TRUE(::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr,
                                 &startup, &FProcess))
        << ::GetLastError();
    ASSERT_EQ(answerer.Wait(), "");
    // The dialogue has begun afresh: the old settings are gone.
    EXPECT_EQ(ReadValue(MainKey, "Logging").Bytes, Dword(0));
    EXPECT_EQ(ReadValue(MainKey, "Interval").Result, ERROR_FILE_NOT_FOUND);
    // This program's own console, if any, is left for the program's; a
    // Ctrl-C there must not end this program while it is attached.
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    ::FreeConsole();
    ASSERT_TRUE(::AttachConsole(FProcess.dwProcessId)) << ::GetLastError();
    FAttached = true;
  }

  void TearDown() override {
    if (FAttached) ::FreeConsole();
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    if (FProcess.hProcess != nullptr) {
      if (::WaitForSingleObject(FProcess.hProcess, 0) != WAIT_OBJECT_0) ::TerminateProcess(FProcess.hProcess, 99);
      ::CloseHandle(FProcess.hThread);
      ::CloseHandle(FProcess.hProcess);
    }
    ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, MainKey);
  }

  // Leaves the program's console, whose events would reach this program as
  // well.
  void LeaveTheConsole() {
    ::FreeConsole();
    FAttached = false;
  }

  // The program's exit code once it has ended, or nothing after a deadline.
  std::optional<DWORD> WaitForTheEnd() {
    if (::WaitForSingleObject(FProcess.hProcess, 20000) != WAIT_OBJECT_0) return std::nullopt;
    DWORD exitCode = 0;
    ::GetExitCodeProcess(FProcess.hProcess, &exitCode);
    return exitCode;
  }

  void ExpectTheOldSettingsAndNoRegistration() {
    EXPECT_EQ(ReadValue(MainKey, "Logging").Bytes, Dword(1));
    EXPECT_EQ(ReadValue(MainKey, "Interval").Bytes, Dword(7));
    EXPECT_EQ(ReadValue(Sites, "0").Bytes, Sz(OldSite));
    TServiceHandle none(ServiceName);
    EXPECT_EQ(none.OpenError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  }

  PROCESS_INFORMATION FProcess{};
  bool FAttached = false;
};

// Ctrl+C typed at the program's console (the key event written to its
// input, which the console turns into a CTRL_C_EVENT for the program's
// handler): the run ends with the interrupted run's exit code.
TEST_F(TBrokenOffDialogue, CtrlCAtTheConsolePutsTheSettingsBack) {
  HANDLE input = ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(input, INVALID_HANDLE_VALUE) << ::GetLastError();
  INPUT_RECORD keys[2] = {};
  for (int i = 0; i < 2; ++i) {
    keys[i].EventType = KEY_EVENT;
    keys[i].Event.KeyEvent.bKeyDown = i == 0;
    keys[i].Event.KeyEvent.wRepeatCount = 1;
    keys[i].Event.KeyEvent.wVirtualKeyCode = 'C';
    keys[i].Event.KeyEvent.wVirtualScanCode = static_cast<WORD>(::MapVirtualKeyA('C', MAPVK_VK_TO_VSC));
    keys[i].Event.KeyEvent.uChar.UnicodeChar = 3;
    keys[i].Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
  }
  DWORD count = 0;
  const bool written = ::WriteConsoleInputW(input, keys, 2, &count) && count == 2;
  ::CloseHandle(input);
  ASSERT_TRUE(written) << ::GetLastError();
  LeaveTheConsole();
  const std::optional<DWORD> exitCode = WaitForTheEnd();
  ASSERT_TRUE(exitCode) << "Ctrl-C did not end the dialogue";
  EXPECT_EQ(*exitCode, 130u);
  ExpectTheOldSettingsAndNoRegistration();
}

}  // namespace
