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

// Its own block, so that sorting the includes keeps it first.
#include <winsock2.h>

#include <windows.h>
#include <winsvc.h>
