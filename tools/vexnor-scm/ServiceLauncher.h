#pragma once
// Starts a service's program as a process of its own, never through a shell:
// the image path is split like a Windows command line, the first token is run
// directly with execve and the rest become its arguments. The process gets a
// session of its own (so a terminal's Ctrl-C reaches only the manager), the
// signal mask and dispositions of a fresh program, /dev/null as standard
// input, "/" as working folder, the manager's environment and the service end
// of a socket pair as descriptor 3, named in VEXNOR_SCM_FD.

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/runtime/UniqueFd.h"
#include "platform/runtime/WinTypes.h"

namespace ScmTool {

struct TLaunchResult {
  DWORD Error = 0;  // a Windows error code when the program could not be run
  pid_t Pid = 0;
  Platform::TUniqueFd Connection;  // the manager's end of the socket pair (non-blocking, close-on-exec)
};

class TServiceLauncher {
public:
  // `childMask` is the signal mask the program starts with.
  explicit TServiceLauncher(const sigset_t& childMask) : FChildMask(childMask) {}
  TLaunchResult Launch(const std::vector<std::string>& argv) const;

private:
  sigset_t FChildMask;
};

}  // namespace ScmTool
