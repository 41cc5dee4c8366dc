# How tests are built: unit tests beside each module, linked with the shared
# helpers of testing/, and the end-to-end tables of tests/.
include(GoogleTest)

# Test programs are built into tests/ of the build folder: bin/ holds the
# four programs alone, as they are installed.
set(TERNVALE_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/tests)

# A GoogleTest program for one module; every case becomes a CTest test.
#   ternvale_unit_test(llbmp_test SOURCES llbmp_test.cpp LINK llbmp)
function(ternvale_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TERNVALE_TEST_BIN_DIR})
  target_link_libraries(${name} PRIVATE test_support GTest::gtest_main ternvale_warnings ${T_LINK})
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    # Each row once more where wine crashes after the row's pass (wine-run.in).
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${TERNVALE_LAUNCHER};--row")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                       PROPERTIES LABELS unit ${TERNVALE_LAUNCHED_TEST_PROPERTIES})
endfunction()

# The end-to-end tables, each a GoogleTest program of tests/. They start the
# built programs rather than link them, so a cross build compiles them for
# the build machine (tests/host) and aims them at the .exe files.
set(TERNVALE_CLI_TESTS palcount_cli_test palshift_cli_test xybake_cli_test boxdump_cli_test
                       faults_cli_test outputs_cli_test sweep_cli_test)

# Builds the end-to-end tables of root/tests for the machine that runs the
# tests, aimed at the programs in bin and started through launcher when it is
# not empty. Sets <out_var> to the names.
function(ternvale_cli_tests root bin suffix launcher windows out_var)
  add_library(cli_run STATIC ${root}/testing/cli_run.cpp ${root}/testing/test_files.cpp ${root}/testing/bmp_suite.cpp)
  target_include_directories(cli_run PUBLIC ${root}/testing)
  target_link_libraries(cli_run PUBLIC GTest::gtest PRIVATE ternvale_warnings)
  # The palshift table checks its pictures with stb_image, a decoder of its own.
  ternvale_require_header(STB_IMAGE_DIR stb/stb_image.h libstb-dev "the palshift table's picture checks")
  target_include_directories(cli_run SYSTEM PUBLIC ${STB_IMAGE_DIR})
  # Preloaded into the native programs by the rows whose output's close fails.
  add_library(cli_close_fails MODULE ${root}/testing/close_fails.cpp)
  target_link_libraries(cli_close_fails PRIVATE ${CMAKE_DL_LIBS} ternvale_warnings)
  # Preloaded by the rows that fail, slow or count a call of the C library
  # (FAULT_* settings, testing/fault_preload.cpp).
  add_library(cli_fault_preload MODULE ${root}/testing/fault_preload.cpp)
  target_link_libraries(cli_fault_preload PRIVATE ${CMAKE_DL_LIBS} ternvale_warnings)
  add_dependencies(cli_run cli_close_fails cli_fault_preload)
  target_compile_definitions(cli_run PUBLIC
    CLI_CLOSE_FAILS_LIB="$<TARGET_FILE:cli_close_fails>"
    CLI_FAULT_PRELOAD_LIB="$<TARGET_FILE:cli_fault_preload>"
    CLI_BIN_DIR="${bin}" CLI_HELPER_DIR="${CLI_HELPER_DIR}" CLI_EXE_SUFFIX="${suffix}" CLI_LAUNCHER="${launcher}"
    CLI_WINDOWS=${windows} TERNVALE_TEST_DATA="${root}/tests/data"
    # Sanitizers reserve terabytes of address space: no cap then.
    CLI_MEMORY_CAP_MIB=$<IF:$<BOOL:${TERNVALE_SANITIZE}>,0,1024>)
  foreach(name ${TERNVALE_CLI_TESTS})
    add_executable(${name} ${root}/tests/${name}.cpp)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TERNVALE_TEST_BIN_DIR})
    target_link_libraries(${name} PRIVATE cli_run GTest::gtest_main ternvale_warnings)
  endforeach()
  set(${out_var} ${TERNVALE_CLI_TESTS} PARENT_SCOPE)
endfunction()
