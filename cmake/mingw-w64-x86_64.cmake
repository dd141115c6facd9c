# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix thread model,
# which GoogleTest compiles with). Binaries run under Wine when it is there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MX_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${MX_MINGW_TRIPLET}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${MX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test executables (and GoogleTest's discovery at build time) run through Wine.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR AND EXISTS /usr/bin/wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/wine)
endif()
