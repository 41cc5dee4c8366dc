# The fuzz targets without libFuzzer: each is linked with replay_main.cpp in
# the ordinary test build, and CTest feeds it every crasher and seed once.
# Included from the top-level CMakeLists.txt under BUILD_TESTING.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

foreach(target ${fuzz_targets})
  string(REGEX REPLACE "^fuzz_" "replay_" replay ${target})
  add_executable(${replay} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
  set_target_properties(${replay} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TERNVALE_TEST_BIN_DIR})
  target_include_directories(${replay} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(${replay} PRIVATE ${${target}_links} test_files ternvale_warnings)
  fuzz_replay_inputs(${target} inputs)
  add_test(NAME ${replay} COMMAND ${replay} ${inputs})
  set_tests_properties(${replay} PROPERTIES LABELS fuzz ${TERNVALE_LAUNCHED_TEST_PROPERTIES})
endforeach()
