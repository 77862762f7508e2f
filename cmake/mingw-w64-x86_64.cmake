# Cross-compiling for 64-bit Windows with Debian's MinGW-w64, POSIX thread
# model (the -win32 compilers have no std::thread):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
# Libraries and headers come only from the MinGW-w64 tree and from the
# prefixes in CMAKE_PREFIX_PATH, never from the Linux system; programs
# (code generators, tools) are the build machine's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTRO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTRO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRO_MINGW_TRIPLET}-windres)

# The prefixes given on the command line (the cross-built SDL 2, Boost.Thread
# and GoogleTest) join the MinGW-w64 tree as places to search.
set(CMAKE_FIND_ROOT_PATH /usr/${KESTRO_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
