# cmake -DOUTPUT=<file> -P WindowsLicences.cmake
# Writes the licence texts of what vexnorcron.exe links statically: Boost
# (Beast and Asio, header-only), GCC's run-time libraries (libstdc++, libgcc)
# and the MinGW-w64 run-time with winpthreads, from Debian's copyright files.

set(boostCopyright /usr/share/doc/libboost1.74-dev/copyright)
set(gccCopyright /usr/share/doc/gcc-mingw-w64-base/copyright)
set(mingwCopyright /usr/share/doc/mingw-w64-common/copyright)
foreach(file ${boostCopyright} ${gccCopyright} ${mingwCopyright})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "Missing licence file ${file}")
  endif()
endforeach()

# Debian's Boost file holds every Boost library's notices (2 MB); the
# licence itself is its "License: BSL-1.0" paragraph.
file(READ ${boostCopyright} boost)
string(FIND "${boost}" "\nLicense: BSL-1.0\n" start REVERSE)
if(start LESS 0)
  message(FATAL_ERROR "No BSL-1.0 paragraph in ${boostCopyright}")
endif()
string(SUBSTRING "${boost}" ${start} -1 boost)
string(FIND "${boost}" "\n\n" end)
string(SUBSTRING "${boost}" 1 ${end} boost)
string(REGEX REPLACE "\n \\.\n" "\n\n" boost "${boost}")
string(REGEX REPLACE "\n " "\n" boost "${boost}")

file(READ ${gccCopyright} gcc)
file(READ ${mingwCopyright} mingw)

set(rule "================================================================================")
file(WRITE ${OUTPUT}
  "Licences of the libraries built into vexnorcron.exe\n${rule}\n\n"
  "1. Boost.Beast and Boost.Asio (the HTTP client)\n"
  "   Copyright (c) 2016-2019 Vinnie Falco; Copyright (c) 2003-2020 Christopher M. Kohlhoff\n\n"
  "${boost}\n\n${rule}\n\n"
  "2. GCC's run-time libraries (libstdc++, libgcc), under the GPL version 3 with\n"
  "   the GCC Runtime Library Exception, which allows their use in this program\n\n"
  "${gcc}\n${rule}\n\n"
  "3. The MinGW-w64 run-time and winpthreads\n\n"
  "${mingw}")
