#include "tests/support/ManagerProcess.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>

#include "tests/support/TempRoot.h"

namespace TestSupport {

namespace {

constexpr int ReadyFd = 3;

// The inodes of the pipes this process holds open.
std::set<ino_t> OpenPipes() {
  std::set<ino_t> pipes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) pipes.insert(info.st_ino);
  }
  return pipes;
}

}  // namespace

TManagerProcess::TManagerProcess(const std::vector<std::string>& options) {
  std::vector<std::string> args{"--ready-fd", std::to_string(ReadyFd)};
  args.insert(args.end(), options.begin(), options.end());
  // The report pipe's read end stays open here: it is the one pipe that
  // starting the manager adds to this process.
  const std::set<ino_t> before = OpenPipes();
  FProcess = std::make_unique<TBackground>(BuiltProgram("tools/vexnor-scm/vexnor-scm"), args, ReadyFd);
  const std::set<ino_t> after = OpenPipes();
  std::vector<ino_t> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  if (added.size() == 1) FReadyPipe = added.front();
  // Its socket answers before the automatic services are started: only the
  // ready report says that they have been.
  FReady = FProcess->WaitForReport("ready\n");
}

TManagerProcess::~TManagerProcess() { Stop(SIGTERM); }

int TManagerProcess::Stop(int signal, std::chrono::milliseconds deadline) { return FProcess->Stop(signal, deadline); }

bool TManagerProcess::SanitizerReported() const {
  const std::string log = Log();
  for (const char* mark : {"Sanitizer", "runtime error:"})
    if (log.find(mark) != std::string::npos) return true;
  return false;
}

}  // namespace TestSupport
