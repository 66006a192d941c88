# What the Windows cross build needs beyond the toolchain file: Windows' own
# headers in their lean form, Boost's headers alone (adding /usr/include
# itself would pull glibc's headers into a Windows build), and GoogleTest
# built from Debian's sources for the target.

enable_language(RC)

# The program's copyright statement, in its version resource and LICENSES.txt.
set(VEXNOR_COPYRIGHT "Copyright (c) 2026 Vexnor Cron developers. All rights reserved.")

add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)

# A folder that holds only boost/.
set(VEXNOR_BOOST_ONLY ${PROJECT_BINARY_DIR}/boost-only)
if(NOT EXISTS ${VEXNOR_BOOST_ONLY}/boost)
  file(MAKE_DIRECTORY ${VEXNOR_BOOST_ONLY})
  file(CREATE_LINK /usr/include/boost ${VEXNOR_BOOST_ONLY}/boost SYMBOLIC)
endif()
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${VEXNOR_BOOST_ONLY})
target_compile_definitions(Boost::headers INTERFACE BOOST_ASIO_NO_DEPRECATED)

if(VEXNOR_BUILD_TESTS)
  set(VEXNOR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built for the target")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VEXNOR_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main gmock gmock_main)
    # Its own sources are not held to our warning flags.
    target_compile_options(${lib} PRIVATE -w)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()
