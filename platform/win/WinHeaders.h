#pragma once
// Windows' own headers, as every Windows build of the platform includes them:
// lean (no OLE, shell or cryptography headers), without the min and max
// macros, Winsock 2 before <windows.h> so that the old Winsock never comes in.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <winsock2.h>
#include <windows.h>
#include <winsvc.h>
