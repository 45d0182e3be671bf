# Windows x64 with Debian's mingw-w64 (posix threads, so std::thread works), everything linked
# statically: one .exe with no DLL of ours beside it.
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The libraries come from tools/windows/build-deps.sh (KD_WINDOWS_DEPS, default build/windows-deps).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(kd_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${kd_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kd_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${kd_mingw}-windres)
set(CMAKE_AR ${kd_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${kd_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${kd_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the Windows programs under Wine (in the prefix tools/windows/test-wine.sh makes).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/windows/wine-run.sh)

# Static C and C++ runtimes and winpthread.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 10 is the oldest system the program runs on.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
