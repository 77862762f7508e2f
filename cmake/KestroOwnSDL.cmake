# SDL 2 built from Debian's own source package of the installed libsdl2, with
# the patches in cmake/sdl2/ (its PulseAudio driver gives streams SDL's own
# channel order; its disk driver, writing flat out, closes without a drain),
# by scripts/build-sdl.sh into KESTRO_SDL_DEPS, once. The plugin and the
# player link it; installed, it goes into a folder of the player's own
# (lib/kestro-play), found through their RUNPATH, so nothing else on the
# machine sees it.
set(KESTRO_SDL_DEPS "${PROJECT_SOURCE_DIR}/build-deps" CACHE PATH "Where scripts/build-sdl.sh builds SDL")
execute_process(
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/build-sdl.sh ${KESTRO_SDL_DEPS}
  RESULT_VARIABLE sdl_result)
if(NOT sdl_result EQUAL 0)
  message(FATAL_ERROR "building SDL failed (configure with -DKESTRO_OWN_SDL=OFF for the system's SDL)")
endif()
file(GLOB sdl_patches ${PROJECT_SOURCE_DIR}/cmake/sdl2/*.patch)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/scripts/build-sdl.sh ${sdl_patches})
# Forced: a tree configured before with the system's SDL has that one cached.
set(SDL2_DIR ${KESTRO_SDL_DEPS}/sdl2/lib/cmake/SDL2 CACHE PATH "The SDL2 package linked" FORCE)
find_package(SDL2 REQUIRED CONFIG PATHS ${KESTRO_SDL_DEPS}/sdl2 NO_DEFAULT_PATH)

set(KESTRO_SDL_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/kestro-play)
list(APPEND CMAKE_INSTALL_RPATH "$ORIGIN/../${KESTRO_SDL_INSTALL_DIR}")
# The library and its SONAME link (a link stays a link).
file(GLOB sdl_files ${KESTRO_SDL_DEPS}/sdl2/lib/libSDL2-2.0.so.0*)
install(FILES ${sdl_files} DESTINATION ${KESTRO_SDL_INSTALL_DIR} COMPONENT runtime)
# dpkg-shlibdeps: the packaged copy is the player's own, not a dependency.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${KESTRO_SDL_DEPS}/sdl2/lib)
