/*
 * Starts the built programs as child processes and reaches the manager both through the library
 * and over its raw socket. Run, RunSc and RunAsNobody all end in RunMerged and differ in the
 * program, the user and the deadline they hand it. Query and StateOf open fresh handles on each
 * call, so no state is kept between calls.
 */
#include "tests/platform/scm/ScmTestSupport.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/scm/ScmProtocol.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Process.h"
#include "tests/support/TempRoot.h"

namespace ScmTest {

namespace {

// The first element of argv is the program and the rest are its arguments, passed on one by one
// without a shell. An empty argv throws from at(0).
TRunResult RunMerged(const std::vector<std::string>& argv, TestSupport::TChildUser user,
                     std::chrono::milliseconds timeout) {
  TestSupport::TChildProcess child(argv.at(0), {argv.begin() + 1, argv.end()},
                                   {.Output = TestSupport::TChildOutput::Merged, .User = user});
  TRunResult result;
  // The wait comes before the output is taken, so the result describes a child that has ended.
  result.ExitCode = child.WaitForExit(timeout);
  result.Output = child.Out();
  return result;
}

}  // namespace

TRunResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  return RunMerged(argv, TestSupport::TChildUser::Same, timeout);
}

TRunResult RunSc(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ScPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv);
}

TRunResult RunAsNobody(const std::vector<std::string>& argv) {
  return RunMerged(argv, TestSupport::TChildUser::Nobody, std::chrono::seconds(60));
}

std::string ScPath() { return TestSupport::BuiltProgram("tools/vexnor-sc/vexnor-sc").string(); }
std::string ServicePath() { return TestSupport::BuiltProgram("tests/platform/scm/scm_test_service").string(); }
std::string ProbePath() { return TestSupport::BuiltProgram("tests/platform/scm/scm_probe").string(); }

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

Platform::TUniqueFd ConnectToManager() {
  Platform::TUniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = Scm::SocketPath().string();
  // The path must leave room for its terminating zero, which the copy below includes. On this and
  // the later failure the owner closes the socket.
  if (!socket || path.size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return socket;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return TestSupport::WaitFor(condition, timeout);
}

// Both handles are closed on every path once opened. The caller may use status only when the
// result is true.
bool Query(const std::string& name, SERVICE_STATUS_PROCESS& status) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return false;
  SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_QUERY_STATUS);
  bool ok = false;
  if (service != nullptr) {
    DWORD needed = 0;
    ok = QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed) != 0;
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return ok;
}

// 0 is no service state, as SERVICE_STOPPED is 1, so it marks a service that could not be asked.
DWORD StateOf(const std::string& name) {
  SERVICE_STATUS_PROCESS status;
  return Query(name, status) ? status.dwCurrentState : 0;
}

}  // namespace ScmTest
