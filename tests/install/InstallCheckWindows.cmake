# The install check of the Windows build: installs it into a fresh prefix and
# checks it as a Windows host sees it: the DLLs in bin/ (the plugin, the
# runtime, SDL 2 and MinGW-w64's run time), the import libraries and the
# CMake package in lib/, the headers in include/. Then hosts built with
# MinGW-w64 against that prefix alone (and Boost) run under Wine: one drives
# a device, one plays a stream through SDL's disk driver and checks the
# recording byte for byte, and the documentation's example host plays its
# tone to the end.
#   cmake -DBUILD_DIR=... -DHOST_DIR=... -DEXAMPLE_DIR=... -DWORK_DIR=... -DGENERATOR=...
#         -DTOOLCHAIN=... -DBOOST_DIR=... -DEMULATOR=... -P InstallCheckWindows.cmake
include(${CMAKE_CURRENT_LIST_DIR}/InstallSteps.cmake)
require_variables(InstallCheckWindows.cmake BUILD_DIR HOST_DIR EXAMPLE_DIR WORK_DIR GENERATOR TOOLCHAIN BOOST_DIR EMULATOR)
install_into_fresh_prefix()

set(expected
  bin/AudioRendererSDL.dll
  bin/libkestro_runtime.dll
  bin/SDL2.dll
  bin/libwinpthread-1.dll
  bin/libstdc++-6.dll
  bin/libgcc_s_seh-1.dll
  lib/libAudioRendererSDL.dll.a
  lib/libkestro_runtime.dll.a
  lib/cmake/KestroAudioRendererSDL/KestroAudioRendererSDLConfig.cmake
  include/Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h
  include/runtime/RefCountImpl.h)
expect_installed(${expected})
expect_public_headers(include)

# Besides the prefix, only Boost's package is given.
set(windows_host -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release -DBoost_DIR=${BOOST_DIR})
build_against_prefix("the hosts" ${HOST_DIR} ${host_build} ${windows_host})
build_against_prefix("the example host" ${EXAMPLE_DIR} ${example_build} ${windows_host}
  "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror")

# The hosts find the DLLs through Wine's search path, as a Windows host finds
# them through PATH or beside itself.
string(REPLACE "/" "\\" bin "Z:${prefix}/bin")
set(wine ${CMAKE_COMMAND} -E env "WINEPATH=${bin}" ${EMULATOR})
run("running the installed host" ${wine} ${host_build}/installed-host.exe)
set(recording ${WORK_DIR}/playing-host.raw)
run("running the playing host" ${CMAKE_COMMAND} -E env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=${recording}
    SDL_DISKAUDIODELAY=0 ${wine} ${host_build}/playing-host.exe --seconds 1 --check-recording ${recording})
run_example_host("the example host" ${wine} ${example_build}/minimal-host.exe)
message(STATUS "installed hosts ran under Wine against ${prefix}")
