# Installs the build tree into a fresh prefix and checks it as a host sees
# it: every file where it belongs, the libraries under their SONAMEs, then a
# host built against that prefix alone, twice: with the CMake package (the
# project in host/, whose playing host also plays a stream through SDL's disk
# driver and checks the recording byte for byte) and with nothing but
# pkg-config; and the documentation's example host, both ways, played to its
# end.
#   cmake -DBUILD_DIR=... -DHOST_DIR=... -DEXAMPLE_DIR=... -DWORK_DIR=... -DGENERATOR=...
#         -DCXX=... -DHOST_FLAGS=... -DREADELF=... -DPLAYER=ON|OFF
#         -DBINDIR=... -DLIBDIR=... -DINCLUDEDIR=... -DMANDIR=... -DDATAROOTDIR=...
#         -DOWN_SDL=ON|OFF (our SDL shipped in LIBDIR/kestro-play)
#         -P InstallCheck.cmake
include(${CMAKE_CURRENT_LIST_DIR}/InstallSteps.cmake)
require_variables(InstallCheck.cmake
  BUILD_DIR HOST_DIR EXAMPLE_DIR WORK_DIR GENERATOR CXX READELF BINDIR LIBDIR INCLUDEDIR MANDIR DATAROOTDIR)

install_into_fresh_prefix()

set(expected
  ${LIBDIR}/libkestro_runtime.so.0
  ${LIBDIR}/libAudioRendererSDL.so.0
  ${LIBDIR}/libkestro_runtime.so
  ${LIBDIR}/libAudioRendererSDL.so
  ${LIBDIR}/pkgconfig/kestro-runtime.pc
  ${LIBDIR}/pkgconfig/kestro-audio-renderer-sdl.pc
  ${LIBDIR}/cmake/KestroAudioRendererSDL/KestroAudioRendererSDLConfig.cmake
  ${INCLUDEDIR}/Player/Renderers/AudioRendererSDL/IAudioOutputDevice.h
  ${INCLUDEDIR}/runtime/RefCountImpl.h)
if(PLAYER)
  list(APPEND expected
    ${BINDIR}/kestro-play
    ${MANDIR}/man1/kestro-play.1
    ${DATAROOTDIR}/bash-completion/completions/kestro-play)
endif()
if(OWN_SDL)
  list(APPEND expected ${LIBDIR}/kestro-play/libSDL2-2.0.so.0)
endif()
expect_installed(${expected})
expect_public_headers(${INCLUDEDIR})

# A library is found by its SONAME: the file of that name must carry it.
set(libs libkestro_runtime.so.0 libAudioRendererSDL.so.0)
if(OWN_SDL)
  list(APPEND libs kestro-play/libSDL2-2.0.so.0)
endif()
foreach(lib ${libs})
  run_output("readelf of ${lib}" ${READELF} -d ${prefix}/${LIBDIR}/${lib})
  get_filename_component(soname ${lib} NAME)
  if(NOT output MATCHES "\\(SONAME\\)[^\n]*\\[${soname}\\]")
    message(FATAL_ERROR "${prefix}/${LIBDIR}/${lib} does not have the SONAME ${soname}:\n${output}")
  endif()
endforeach()
# The plugin finds the SDL shipped beside it before any other.
if(OWN_SDL)
  run_output("readelf of the plugin" ${READELF} -d ${prefix}/${LIBDIR}/libAudioRendererSDL.so.0)
  if(NOT output MATCHES "\\(RUNPATH\\)[^\n]*\\$ORIGIN/\\.\\./${LIBDIR}/kestro-play")
    message(FATAL_ERROR "the installed plugin's RUNPATH lacks $ORIGIN/../${LIBDIR}/kestro-play:\n${output}")
  endif()
endif()

build_against_prefix("the host" ${HOST_DIR} ${host_build} -DCMAKE_CXX_COMPILER=${CXX}
  "-DCMAKE_CXX_FLAGS=${HOST_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${HOST_FLAGS}")
run("running the host" ${host_build}/installed-host)
set(recording ${WORK_DIR}/playing-host.raw)
run("running the playing host" ${CMAKE_COMMAND} -E env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=${recording}
    SDL_DISKAUDIODELAY=0 ${host_build}/playing-host --seconds 1 --check-recording ${recording})
message(STATUS "installed host (CMake package) ran against ${prefix}")

# The example host of the documentation, built as its reader builds it: its
# own project against the prefix, then with the pkg-config line that
# docs/embedding.md gives. Its project sets no warnings: they are added here.
build_against_prefix("the example host" ${EXAMPLE_DIR} ${example_build} -DCMAKE_CXX_COMPILER=${CXX}
  "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror ${HOST_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${HOST_FLAGS}")
run_example_host("the example host (CMake package)" ${example_build}/minimal-host)

# pkg-config searches the prefix alone: PKG_CONFIG_LIBDIR replaces its
# default folders.
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})
run_output("pkg-config --cflags --libs" pkg-config --cflags --libs kestro-audio-renderer-sdl)
set(pc_line "${output}")
separate_arguments(pc_flags UNIX_COMMAND "${pc_line}")
run_output("pkg-config --variable=plugin" pkg-config --variable=plugin kestro-audio-renderer-sdl)
set(plugin "${output}")
run_output("pkg-config --variable=libdir" pkg-config --variable=libdir kestro-audio-renderer-sdl)
set(libdir "${output}")
separate_arguments(host_flags UNIX_COMMAND "${HOST_FLAGS}")
run("building the host with pkg-config" ${CXX} -std=c++17 -Wall -Wextra -Werror ${host_flags}
    "-DKESTRO_PLUGIN_PATH=\"${plugin}\"" ${HOST_DIR}/Host.cpp -o ${WORK_DIR}/pkg-config-host
    ${pc_flags} -Wl,-rpath,${libdir})
run("running the host built with pkg-config" ${WORK_DIR}/pkg-config-host)
run("building the example host with pkg-config" ${CXX} -std=c++17 -Wall -Wextra -Werror ${host_flags}
    ${EXAMPLE_DIR}/minimal-host.cpp ${pc_flags} -Wl,-rpath,${libdir} -o ${WORK_DIR}/pkg-config-example)
run_example_host("the example host (pkg-config)" ${WORK_DIR}/pkg-config-example)
message(STATUS "installed host (pkg-config: ${pc_line}) ran against ${prefix}")
