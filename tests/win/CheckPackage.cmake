# cmake -DBINARY_DIR=... -DCPACK=... -P CheckPackage.cmake
# Builds the Windows zip as the README says (cpack -G ZIP in the build
# folder) and checks what it holds: the program, the licence texts the
# installation's licence box names, and the administrator's README.
execute_process(COMMAND ${CPACK} -G ZIP WORKING_DIRECTORY ${BINARY_DIR} RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack -G ZIP failed:\n${out}")
endif()
file(GLOB zips ${BINARY_DIR}/vexnor-cron-*-win64.zip)
list(LENGTH zips count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one vexnor-cron-<version>-win64.zip, found: ${zips}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zips} RESULT_VARIABLE result OUTPUT_VARIABLE listing)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list ${zips}")
endif()
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" entries "${listing}")
list(SORT entries)
get_filename_component(top ${zips} NAME_WLE)
set(expected ${top}/LICENSES.txt ${top}/README.txt ${top}/vexnor-check.exe ${top}/vexnorcron.exe)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "the zip holds:\n${listing}\nexpected:\n${expected}")
endif()
# The text files as the zip holds them: lines end with CR LF (older Notepad
# shows LF-only text as one long line), and nothing points at a file that
# only a Debian machine has.
set(unpacked ${BINARY_DIR}/package-check)
file(REMOVE_RECURSE ${unpacked})
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zips} WORKING_DIRECTORY ${unpacked} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zips}")
endif()
foreach(name README.txt LICENSES.txt)
  # Read as bytes: a text read drops the carriage returns.
  file(READ ${unpacked}/${top}/${name} bytes HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\1 " bytes "${bytes}")
  string(REPLACE "0d 0a " "" rest "${bytes}")
  foreach(lone "0a " "0d ")
    string(REGEX MATCH "(^| )${lone}" found "${rest}")
    if(found)
      message(FATAL_ERROR "${name} has a line end that is not CR LF")
    endif()
  endforeach()
  string(REGEX MATCH "0d 0a $" lastEnd "${bytes}")
  if(NOT lastEnd)
    message(FATAL_ERROR "${name} does not end with CR LF")
  endif()
  file(READ ${unpacked}/${top}/${name} text)
  string(FIND "${text}" "/usr/" at)
  if(NOT at LESS 0)
    string(SUBSTRING "${text}" ${at} 60 around)
    message(FATAL_ERROR "${name} names a Debian path: ${around}")
  endif()
  set(${name}_text "${text}")
endforeach()
file(REMOVE_RECURSE ${unpacked})

# The licence texts themselves, of what the exe links, and the program's own
# copyright statement.
foreach(part "Copyright (c) 2026 Vexnor Cron developers. All rights reserved."
        "Boost Software License - Version 1.0" "GCC RUNTIME LIBRARY EXCEPTION"
        "GNU GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007"
        "TERMS AND CONDITIONS" "mingw-w64-crt/" "winpthreads" "Lockless Inc.")
  string(FIND "${LICENSES.txt_text}" "${part}" at)
  if(at LESS 0)
    message(FATAL_ERROR "LICENSES.txt lacks \"${part}\"")
  endif()
endforeach()
message(STATUS "${zips}: ${listing}")
