# cmake -DOUTPUT=<file> -DCOPYRIGHT=<statement> -P WindowsLicences.cmake
# Writes LICENSES.txt, the file the zip puts beside vexnorcron.exe: the
# program's own copyright statement, then the licence texts themselves (no
# pointer to a file that only a Debian machine has) of what the exe links
# statically: Boost (Beast and Asio, header-only), GCC's run-time libraries
# (libstdc++, libgcc: the GPL version 3 with the GCC Runtime Library
# Exception), the MinGW-w64 C run-time and winpthreads. The texts come from
# the copyright files Debian installs with those packages. Lines end with
# CR LF, as Notepad expects.

cmake_policy(VERSION 3.25)

set(boostCopyright /usr/share/doc/libboost1.74-dev/copyright)
set(gccCopyright /usr/share/doc/gcc-mingw-w64-base/copyright)
set(mingwCopyright /usr/share/doc/mingw-w64-common/copyright)
set(gplText /usr/share/common-licenses/GPL-3)
foreach(file ${boostCopyright} ${gccCopyright} ${mingwCopyright} ${gplText})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "Missing licence file ${file}")
  endif()
endforeach()
if(NOT COPYRIGHT)
  message(FATAL_ERROR "No COPYRIGHT statement given")
endif()

# A paragraph of a machine-readable copyright file as plain text: its
# continuation lines lose their leading blank, " ." lines become empty.
function(plain_paragraph text out)
  string(REGEX REPLACE "\n \\.(\n|$)" "\n\n" text "${text}")
  string(REGEX REPLACE "\n \\.(\n|$)" "\n\n" text "${text}")
  string(REGEX REPLACE "\n " "\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The part of `text` from `first` up to (not including) `last`.
function(cut text first last out)
  string(FIND "${text}" "${first}" start)
  if(start LESS 0)
    message(FATAL_ERROR "No \"${first}\" in a licence file")
  endif()
  string(SUBSTRING "${text}" ${start} -1 text)
  string(FIND "${text}" "${last}" end)
  if(end LESS 0)
    message(FATAL_ERROR "No \"${last}\" after \"${first}\" in a licence file")
  endif()
  string(SUBSTRING "${text}" 0 ${end} text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# --- Boost: the "License: BSL-1.0" paragraph of Debian's file (which holds
# every Boost library's notices, 2 MB).
file(READ ${boostCopyright} boost)
string(FIND "${boost}" "\nLicense: BSL-1.0\n" start REVERSE)
if(start LESS 0)
  message(FATAL_ERROR "No BSL-1.0 paragraph in ${boostCopyright}")
endif()
string(SUBSTRING "${boost}" ${start} -1 boost)
string(FIND "${boost}" "\n\n" end)
string(SUBSTRING "${boost}" 1 ${end} boost)
plain_paragraph("${boost}" boost)

# --- GCC: its copyright and licence statement, the Runtime Library
# Exception, and the GPL version 3 itself.
file(READ ${gccCopyright} gcc)
cut("${gcc}" "GCC is Copyright (C)" "Files that have exception clauses" gccNotice)
cut("${gcc}" "GCC RUNTIME LIBRARY EXCEPTION" "\n\n\nlibquadmath" gccException)
file(READ ${gplText} gpl)

# --- MinGW-w64: the paragraphs of the C run-time (mingw-w64-crt) and of
# winpthreads' library, and the licence paragraphs they name. The headers,
# tools and tests of the project are not in the exe.
file(READ ${mingwCopyright} mingw)
# Semicolons and brackets would split or join CMake list items.
string(REPLACE ";" "@semicolon@" mingw "${mingw}")
string(REPLACE "[" "@open@" mingw "${mingw}")
string(REPLACE "]" "@close@" mingw "${mingw}")
string(REGEX REPLACE "\n\n+" ";" paragraphs "${mingw}")
set(kept "")
set(needed "")
set(defined "")
set(standalone "")
foreach(paragraph IN LISTS paragraphs)
  if(paragraph MATCHES "^Files: ([^\n]*)")
    set(first "${CMAKE_MATCH_1}")
    if(NOT (first STREQUAL "*" OR first MATCHES "^mingw-w64-crt/" OR first MATCHES "^mingw-w64-libraries/winpthreads/"))
      continue()
    endif()
    if(first MATCHES "tests_pthread")
      continue()
    endif()
    string(APPEND kept "${paragraph}\n\n")
    if(paragraph MATCHES "\nLicense: ([^\n]*)(\n ?)?")
      set(names "${CMAKE_MATCH_1}")
      if(CMAKE_MATCH_2 STREQUAL "\n ")
        list(APPEND defined "${names}")
      else()
        string(REPLACE " and " ";" names "${names}")
        list(APPEND needed ${names})
      endif()
    endif()
  elseif(paragraph MATCHES "^License: ([^\n]*)")
    list(APPEND standalone "${CMAKE_MATCH_1}")
    set("licence_${CMAKE_MATCH_1}" "${paragraph}")
  endif()
endforeach()
list(REMOVE_DUPLICATES needed)
foreach(name IN LISTS needed)
  if(name IN_LIST defined)
    continue()
  endif()
  if(NOT name IN_LIST standalone)
    message(FATAL_ERROR "No text for the licence ${name} in ${mingwCopyright}")
  endif()
  string(APPEND kept "${licence_${name}}\n\n")
endforeach()
string(REPLACE "@semicolon@" ";" kept "${kept}")
string(REPLACE "@open@" "[" kept "${kept}")
string(REPLACE "@close@" "]" kept "${kept}")
plain_paragraph("${kept}" mingw)

set(rule "================================================================================")
string(CONCAT text
  "Vexnor Cron\n\n${COPYRIGHT}\n\n"
  "vexnorcron.exe holds code of the libraries below, under their own licences,\n"
  "whose texts follow.\n\n${rule}\n\n"
  "1. Boost.Beast and Boost.Asio (the HTTP client), header-only\n"
  "   Copyright (c) 2016-2019 Vinnie Falco, Copyright (c) 2003-2020 Christopher M. Kohlhoff\n\n")
string(APPEND text "${boost}" "\n\n${rule}\n\n"
  "2. GCC's run-time libraries (libstdc++, libgcc), under the GNU General Public\n"
  "   License version 3 with the GCC Runtime Library Exception version 3.1, which\n"
  "   allows their use in this program\n\n")
string(APPEND text "${gccNotice}" "\n" "${gccException}" "\n\n" "${gpl}" "\n${rule}\n\n"
  "3. The MinGW-w64 C run-time and winpthreads\n\n")
string(APPEND text "${mingw}")
string(FIND "${text}" "/usr/" usr)
if(NOT usr LESS 0)
  string(SUBSTRING "${text}" ${usr} 80 around)
  message(FATAL_ERROR "LICENSES.txt would name a Debian path: ${around}")
endif()
string(REGEX REPLACE "\n\n\n+$" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
