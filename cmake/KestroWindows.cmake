# What a Windows build needs beyond the sources (included when WIN32):
#  - the DLLs that the plugin, the runtime and the tests load at run time
#    (SDL 2 and MinGW-w64's C++ run time), copied beside the programs of the
#    build tree and installed into bin/ beside the plugin;
#  - running the test programs under Wine when cross-compiling, in a Wine
#    prefix of the build's own (KESTRO_WINE_PREFIX), never the user's.

# MinGW-w64's run time, as the compiler finds it: C++ library, unwinder,
# POSIX threads (std::thread).
set(kestro_runtime_dlls "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  # libwinpthread sits in the target tree, not in the compiler's folders.
  foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
    foreach(dir bin lib)
      if(NOT IS_ABSOLUTE "${path}" AND EXISTS "${root}/${dir}/${dll}")
        set(path "${root}/${dir}/${dll}")
      endif()
    endforeach()
  endforeach()
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${dll} not found beside ${CMAKE_CXX_COMPILER}")
  endif()
  list(APPEND kestro_runtime_dlls "${path}")
endforeach()

get_target_property(sdl_dll SDL2::SDL2 IMPORTED_LOCATION_RELEASE)
if(NOT sdl_dll)
  get_target_property(sdl_dll SDL2::SDL2 IMPORTED_LOCATION)
endif()
if(NOT sdl_dll OR NOT EXISTS "${sdl_dll}")
  message(FATAL_ERROR "SDL2::SDL2 names no DLL (${sdl_dll})")
endif()
list(APPEND kestro_runtime_dlls "${sdl_dll}")

file(COPY ${kestro_runtime_dlls} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
install(FILES ${kestro_runtime_dlls} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

if(CMAKE_CROSSCOMPILING)
  set(KESTRO_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "Wine prefix the tests run in")
  find_program(KESTRO_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  if(KESTRO_WINE64)
    # Wine's own messages off; no .NET or HTML engine to offer to install.
    set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${KESTRO_WINE_PREFIX} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" ${KESTRO_WINE64})
  else()
    message(WARNING "wine64 not found: the Windows tests can be built but not run here")
  endif()
endif()
