/*
 * Prints the set-up hint only when the C runtime sees standard error as a character device, so
 * output redirected to a file gets nothing.
 */
#include "platform/servicehost/HandStartNotice.h"

#include <cstdio>

#include <io.h>

namespace ServiceHost {

void TellStartedByHand(const std::string& program) {
  if (::_isatty(::_fileno(stderr)) == 0) return;
  std::fprintf(stderr,
               "%s: this is a service, started by the service control manager (Services, or sc start "
               "Vexnor_Cron); '%s /install' sets it up\n",
               program.c_str(), program.c_str());
}

}  // namespace ServiceHost
