# 64-bit Windows, cross-built with Debian's MinGW-w64 (scripts/setup.sh windows).
# The POSIX thread model (the -posix compilers) is the one std::thread and
# std::mutex work with. Programs link libgcc, libstdc++ and winpthread
# statically, so an .exe runs on a bare Windows, or under Wine, without
# MinGW's DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VOR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VOR_MINGW_TRIPLE}-windres)

# Libraries, headers and packages come from the MinGW tree only, never from the
# host's /usr; programs (tclsh, make, the host compiler) come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VOR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine (Debian's wine64 keeps its loader off PATH),
# headless, with the Wine prefix in the build tree: <build>/wine, where
# scripts/dev windows keeps a wineserver running.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all
    /usr/lib/wine/wine64)
