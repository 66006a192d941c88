# Cross build for 64-bit Windows with MinGW-w64 (Debian's mingw-w64 packages).
# The posix thread model is the one whose libstdc++ has std::thread and
# std::mutex. Programs link the C and C++ run-times statically, so that they
# import nothing but Windows' own DLLs. Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEXNOR_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEXNOR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEXNOR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VEXNOR_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VEXNOR_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest and the test discovery run every Windows program through this script,
# with Wine's prefix inside the build folder; it bounds each run.
set(VEXNOR_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ${VEXNOR_WINE_PREFIX})
