# The steps both install checks take (InstallCheck.cmake, and
# InstallCheckWindows.cmake for the Windows build), included by them.

# Fails unless every variable named is set (with -D on the command line).
function(require_variables script)
  foreach(var ${ARGN})
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "${script} needs -D${var}=...")
    endif()
  endforeach()
endfunction()

# Runs a command that must succeed; its output is shown when it does not.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

# Like run, and leaves the standard output in `output` (stripped).
function(run_output what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# Installs BUILD_DIR into a fresh `prefix` in WORK_DIR, and names the folders
# the hosts are built in, `host_build` and `example_build`.
macro(install_into_fresh_prefix)
  set(prefix ${WORK_DIR}/prefix)
  set(host_build ${WORK_DIR}/host-build)
  set(example_build ${WORK_DIR}/example-build)
  file(REMOVE_RECURSE ${WORK_DIR})
  run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
endmacro()

# Configures the CMake project SOURCE into BUILD against `prefix` alone, with
# the options after BUILD, and builds it. Only the prefix is searched for the
# package: nothing of the source tree or the build tree can leak into a host.
function(build_against_prefix what source build)
  run("configuring ${what}" ${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR}
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF ${ARGN})
  run("building ${what}" ${CMAKE_COMMAND} --build ${build})
endfunction()

# Fails unless every file named (relative to `prefix`) is there.
function(expect_installed)
  set(missing "")
  foreach(file ${ARGN})
    if(NOT EXISTS ${prefix}/${file})
      string(APPEND missing "\n  ${file}")
    endif()
  endforeach()
  if(missing)
    message(FATAL_ERROR "the install into ${prefix} lacks:${missing}")
  endif()
endfunction()

# Runs the example host (the command after `what`) on SDL's disk driver at
# 1 ms a device buffer, some 20 times real time, and fails unless it ended
# with its clock at the end of its tone (two seconds: 87 frames of 1024 at
# 44 100 Hz, 2.02 s).
function(run_example_host what)
  run_output("running ${what}" ${CMAKE_COMMAND} -E env SDL_AUDIODRIVER=disk
      SDL_DISKAUDIOFILE=${WORK_DIR}/example-host.raw SDL_DISKAUDIODELAY=1 ${ARGN})
  if(NOT output MATCHES "2\\.0 s$")
    message(FATAL_ERROR "${what} did not end at its tone's end (2.0 s):\n${output}")
  endif()
endfunction()

# Fails unless the plugin's installed headers (under INCLUDE, relative to
# `prefix`) are its public ones and no more: the private parts (engine/,
# sound/, the renderer) are nothing a host may include.
function(expect_public_headers include)
  set(dir ${prefix}/${include}/Player/Renderers/AudioRendererSDL)
  file(GLOB_RECURSE found RELATIVE ${dir} ${dir}/*)
  list(SORT found)
  set(public AudioRendererSDLExport.h DeviceAudioError.h IAudioOutputDevice.h IAudioRenderer.h
      IAudioRendererControl.h PlayerException.h ProcException.h)
  if(NOT found STREQUAL public)
    message(FATAL_ERROR "${dir} holds\n  ${found}\nnot the public headers\n  ${public}")
  endif()
endfunction()
