// vexnor-scm: the service control manager of the platform root.
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "platform/runtime/Exception.h"
#include "platform/runtime/NumberParse.h"
#include "platform/scm/ScmProtocol.h"
#include "tools/vexnor-scm/Daemon.h"
#include "tools/vexnor-scm/ServiceManager.h"

namespace {

const char* const UsageText =
    "Usage: vexnor-scm [--start-timeout SECONDS] [--control-timeout SECONDS]\n"
    "                  [--shutdown-timeout SECONDS] [--wait-limit SECONDS]\n"
    "                  [--ready-fd FD]\n"
    "                  [--daemon [--pidfile FILE] [--log FILE]]\n"
    "Runs the service control manager for the platform root (VEXNOR_ROOT) in the\n"
    "foreground: starts the automatic services, serves scm.sock, and on SIGTERM or\n"
    "SIGINT shuts the services down and exits.\n"
    "  --start-timeout     how long a started service may take to connect (default 30)\n"
    "  --control-timeout   how long a control handler may take (default 30)\n"
    "  --shutdown-timeout  how long services may take to stop at shutdown (default 20)\n"
    "  --wait-limit        the longest a client's wait for a status is held\n"
    "                      (default and at most 60)\n"
    "  --ready-fd          write \"ready\" to this descriptor once serving\n"
    "  --daemon            run detached; return once serving (0) or failed (its status)\n"
    "  --pidfile           with --daemon: write the manager's pid to FILE while it runs\n"
    "  --log               with --daemon: append the manager's messages to FILE,\n"
    "                      each line stamped with its UTC time (default: discard them)\n";

// Takes seconds, fractions included, up to and including one day, and cuts them to whole
// milliseconds: 1.5 gives 1500, 0.0019 gives 1. On failure `value` is left as it was.
bool ParseSeconds(const char* text, std::chrono::milliseconds& value) {
  const std::optional<double> seconds = Platform::ParseReal(text);
  if (!seconds || *seconds > 86400) return false;
  value = std::chrono::milliseconds(static_cast<long long>(*seconds * 1000));
  return true;
}

}  // namespace

// Exit status 2 means a bad command line and 1 an Exception while setting up or running; otherwise
// it is what Run returns.
int main(int argc, char** argv) {
  ScmTool::TManagerOptions options;
  bool daemon = false;
  std::string pidFile, logFile;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    // Acts as soon as it is reached: options after it are not looked at, while a bad one before it
    // has already ended the program.
    if (option == "--help" || option == "-h") {
      std::cout << UsageText;
      return 0;
    }
    // Handled before the check for a following argument, because it takes no value and may stand
    // last.
    if (option == "--daemon") {
      daemon = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::cerr << "vexnor-scm: unknown or incomplete option '" << option << "'\n" << UsageText;
      return 2;
    }
    // The next argument is taken as the value whatever it looks like, so "--log --daemon" names a
    // log file "--daemon" and does not set the daemon flag.
    const char* value = argv[++i];
    bool good = true;
    if (option == "--start-timeout") {
      good = ParseSeconds(value, options.StartTimeout);
    } else if (option == "--control-timeout") {
      good = ParseSeconds(value, options.ControlTimeout);
    } else if (option == "--shutdown-timeout") {
      good = ParseSeconds(value, options.ShutdownTimeout);
    } else if (option == "--wait-limit") {
      // The limit is stored before it is compared, which does no harm: a value that is too large
      // ends the program below.
      good = ParseSeconds(value, options.StatusWaitLimit) && options.StatusWaitLimit <= Scm::MaxStatusWait;
    } else if (option == "--ready-fd") {
      const std::optional<std::uint64_t> fd = Platform::ParseDecimal(value, 65535);
      good = fd.has_value();
      // The descriptor named is the manager's from here on.
      if (good) options.ReadyFd.Reset(static_cast<int>(*fd));
    } else if (option == "--pidfile") {
      pidFile = value;
      // An empty name is refused because the checks after the loop read an empty string as "option
      // not given".
      good = !pidFile.empty();
    } else if (option == "--log") {
      logFile = value;
      good = !logFile.empty();
    } else {
      std::cerr << "vexnor-scm: unknown option '" << option << "'\n" << UsageText;
      return 2;
    }
    if (!good) {
      std::cerr << "vexnor-scm: bad value '" << value << "' for " << option << "\n";
      return 2;
    }
  }
  // Checked only after the loop, so that --pidfile and --log may come before --daemon.
  if (!daemon && (!pidFile.empty() || !logFile.empty())) {
    std::cerr << "vexnor-scm: --pidfile and --log go with --daemon\n" << UsageText;
    return 2;
  }
  if (daemon && options.ReadyFd) {
    std::cerr << "vexnor-scm: --daemon reports its own readiness; --ready-fd does not go with it\n" << UsageText;
    return 2;
  }
  try {
    // Declared outside the `if` and before the manager, so it lives through Run and is destroyed
    // after the manager.
    std::optional<ScmTool::TDaemon> detached;
    if (daemon) {
      detached.emplace(pidFile, logFile);
      if (!logFile.empty()) options.LogStamp = ScmTool::TLogStamp::UtcTime;
      detached->Detach();
      // Must come before the options are moved into the manager, which gets its ready descriptor
      // through them. The check above made sure that no descriptor from the command line is
      // replaced here.
      options.ReadyFd = detached->TakeReadyFd();
    }
    ScmTool::TServiceManager manager(std::move(options));
    manager.Open();
    // Reached only once Open has returned: if Open throws, control goes to the handler below and
    // Serve is not called.
    if (detached) detached->Serve();
    return manager.Run();
  } catch (const Exception& error) {
    // By now the manager and the daemon object, if they were made, have been destroyed by leaving
    // the try block.
    std::cerr << error.Message() << "\n";
    return 1;
  }
}
