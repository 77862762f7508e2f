# The sound library that the tests, the fuzz targets and the benchmarks hand
# the renderer (TestSoundLib.h). Included by tests/support, and by bench/
# when the tests are not built.
add_library(kestro_test_sound STATIC ${CMAKE_CURRENT_LIST_DIR}/TestSoundLib.cpp)
target_include_directories(kestro_test_sound PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(kestro_test_sound PUBLIC kestro_sound kestro_runtime SDL2::SDL2 Boost::boost)
