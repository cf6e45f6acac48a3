# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-mingw -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#         [-DNORVANE_QT_MINGW="$(scripts/qt-mingw.sh | tail -n 1)"]
# Programs that do not use Qt link the MinGW runtime statically (they need no DLL); those that
# do share the runtime DLLs with Qt's (see the top CMakeLists.txt).
# Tests run under Wine (wine64) through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix thread model: std::thread and std::mutex need it.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt for MinGW (scripts/qt-mingw.sh prints its folder): the window and its tests are built when
# it is given, with the host's Qt tools (moc, uic, rcc) from /usr.
set(NORVANE_QT_MINGW "" CACHE PATH "Qt for MinGW-w64 (scripts/qt-mingw.sh); empty: no window")
if(NORVANE_QT_MINGW)
  list(APPEND CMAKE_FIND_ROOT_PATH ${NORVANE_QT_MINGW})
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()

if(EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()

# Header-only libraries (CLI11, nlohmann_json) come from the build machine's packages,
# without the rest of its /usr/include: see cmake/mingw/.
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw)
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw)
