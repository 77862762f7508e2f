# pkg-config files for hosts that do not use CMake, installed to
# <libdir>/pkgconfig: kestro-runtime, and kestro-audio-renderer-sdl, which
# requires it. They name the prefix given at install time, so they are
# written then (cmake/InstallPkgConfig.cmake).
install(CODE "
  set(KESTRO_PC_NAMES kestro-runtime kestro-audio-renderer-sdl)
  set(KESTRO_PC_SOURCE_DIR [[${CMAKE_CURRENT_LIST_DIR}]])
  set(KESTRO_PC_BINARY_DIR [[${CMAKE_BINARY_DIR}/pkgconfig]])
  set(KESTRO_PC_VERSION [[${PROJECT_VERSION}]])
  set(KESTRO_PC_PLUGIN [[${KESTRO_PLUGIN_FILE_NAME}]])
  set(KESTRO_PC_LIB [[${CMAKE_INSTALL_LIBDIR}]])
  set(KESTRO_PC_INCLUDE [[${CMAKE_INSTALL_INCLUDEDIR}]])
  include([[${CMAKE_CURRENT_LIST_DIR}/InstallPkgConfig.cmake]])"
  COMPONENT dev)
