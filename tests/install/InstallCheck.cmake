# Installs the build tree into a fresh prefix, then configures, builds and
# runs the host project in host/ against that prefix alone.
#   cmake -DBUILD_DIR=... -DHOST_DIR=... -DWORK_DIR=... -DGENERATOR=...
#         -DCXX=... -DHOST_FLAGS=... -P InstallCheck.cmake
foreach(var BUILD_DIR HOST_DIR WORK_DIR GENERATOR CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "InstallCheck.cmake needs -D${var}=...")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
set(host_build ${WORK_DIR}/host-build)
file(REMOVE_RECURSE ${WORK_DIR})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# Only the prefix is searched for the package: nothing of the source tree or
# the build tree can leak into the host.
run("configuring the host" ${CMAKE_COMMAND} -S ${HOST_DIR} -B ${host_build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    "-DCMAKE_CXX_FLAGS=${HOST_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${HOST_FLAGS}")
run("building the host" ${CMAKE_COMMAND} --build ${host_build})
run("running the host" ${host_build}/installed-host)
message(STATUS "installed host ran against ${prefix}")
