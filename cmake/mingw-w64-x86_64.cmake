# Cross toolchain for the Windows build: Debian's MinGW-w64 for x86-64, posix thread model (so
# std::thread works), everything linked statically so the programs need no DLL beside them.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DPICTRIM_WIN64_DEPS=<prefix> ...
# PICTRIM_WIN64_DEPS is the prefix that scripts/build-win64-deps filled with the codecs and
# GoogleTest; the tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PICTRIM_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${PICTRIM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PICTRIM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PICTRIM_MINGW_TRIPLE}-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

set(CMAKE_FIND_ROOT_PATH /usr/${PICTRIM_MINGW_TRIPLE})
if(PICTRIM_WIN64_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${PICTRIM_WIN64_DEPS})
  # pkg-config looks only in the codecs' prefix, never at the build machine's own .pc files.
  set(ENV{PKG_CONFIG_LIBDIR} ${PICTRIM_WIN64_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine (wine64 starts PE files directly).
find_program(PICTRIM_WINE NAMES wine wine64)
if(PICTRIM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PICTRIM_WINE})
endif()
