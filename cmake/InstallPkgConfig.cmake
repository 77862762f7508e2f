# Runs at install time: writes the pkg-config files for the prefix being
# installed into (cmake --install --prefix P, or /usr inside a package) and
# installs them. Set before it is included: KESTRO_PC_NAMES, KESTRO_PC_SOURCE_DIR,
# KESTRO_PC_BINARY_DIR, KESTRO_PC_VERSION, KESTRO_PC_PLUGIN and the install
# folders KESTRO_PC_LIB and KESTRO_PC_INCLUDE (relative to the prefix, or absolute).
set(KESTRO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(dir LIB INCLUDE)
  if(IS_ABSOLUTE "${KESTRO_PC_${dir}}")
    set(KESTRO_PC_${dir}DIR "${KESTRO_PC_${dir}}")
  else()
    set(KESTRO_PC_${dir}DIR "\${prefix}/${KESTRO_PC_${dir}}")
  endif()
endforeach()
# One folder per destination: installs into two prefixes at once do not
# overwrite each other's files before copying them.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(stage "${KESTRO_PC_BINARY_DIR}/${destination}")
set(files "")
foreach(name ${KESTRO_PC_NAMES})
  configure_file("${KESTRO_PC_SOURCE_DIR}/${name}.pc.in" "${stage}/${name}.pc" @ONLY)
  list(APPEND files "${stage}/${name}.pc")
endforeach()
if(IS_ABSOLUTE "${KESTRO_PC_LIB}")
  set(pc_dir "${KESTRO_PC_LIB}/pkgconfig")
else()
  set(pc_dir "${CMAKE_INSTALL_PREFIX}/${KESTRO_PC_LIB}/pkgconfig")
endif()
file(INSTALL ${files} DESTINATION "${pc_dir}" TYPE FILE)
