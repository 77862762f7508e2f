# kestro_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>]
#                 [TIMEOUT <seconds>] [LABELS <labels...>] [ENV <VAR=value...>])
#
# Every test target goes through here, so each one gets GoogleTest, the
# sanitizer flags of the build (set project-wide), a ctest timeout and
# labels. Label "threaded" marks tests that the ThreadSanitizer run executes;
# "e2e", "stress", "soak" and "fuzz" have stages of their own; "install"
# (tests/install, registered there with add_test) installs the build and
# builds a host against it.
find_package(GTest REQUIRED)
include(GoogleTest)

function(kestro_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  # Boost::boost: the runtime's headers need Boost's, which are not on the
  # default include path of a cross build.
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Boost::boost Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  # The disk driver records the device output (each test names its own
  # SDL_DISKAUDIOFILE and SDL_DISKAUDIODELAY); tests that need another driver set their own.
  set(env SDL_AUDIODRIVER=disk ${T_ENV})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" ENVIRONMENT "${env}")
endfunction()
