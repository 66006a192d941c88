/*
 * Prints a one-line hint with the program's name and its /install switch when standard error is a
 * terminal; redirected output gets nothing.
 */
#include "platform/servicehost/HandStartNotice.h"

#include <unistd.h>

#include <cstdio>

namespace ServiceHost {

void TellStartedByHand(const std::string& program) {
  if (::isatty(STDERR_FILENO) == 0) return;
  std::fprintf(stderr,
               "%s: this is a service, started by the service control manager (vexnor-scm); "
               "'%s /install' sets it up\n",
               program.c_str(), program.c_str());
}

}  // namespace ServiceHost
