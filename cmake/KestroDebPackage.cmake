# cpack -G DEB (in the build folder) makes two Debian packages:
#   kestro-play      the player, the plugin and the runtime under their
#                    SONAMEs, the man page and the bash completion
#                    (install component "runtime")
#   kestro-play-dev  headers, the .so development links, the CMake package
#                    and the pkg-config files, for hosts (component "dev")
# Their library dependencies come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestro-play)
set(CPACK_PACKAGE_VENDOR Kestro)
set(CPACK_PACKAGE_CONTACT "Kestro developers <kestro@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME kestro-play)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION sound)
# The first line is the synopsis; cpack indents the rest, and an empty line
# becomes Debian's " .".
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "command-line audio player on the Kestro SDL 2 audio output plugin
kestro-play plays any audio file that FFmpeg's libraries read through the
Kestro media player's SDL 2 audio output plugin, bit for bit, with a status
line and keys on a terminal, or renders it into a WAV file.

This package holds the player, the plugin and the runtime library they
share.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME kestro-play-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libboost-dev (>= 1.74), libboost-thread-dev (>= 1.74)")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "development files of the Kestro SDL 2 audio output plugin
Headers of the plugin's interfaces and of the Kestro runtime, the
development links of both libraries, and their CMake package and
pkg-config files, for hosts that embed the plugin.")

include(CPack)
