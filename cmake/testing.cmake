# Test helpers: unit tests beside each module, and the end-to-end tables.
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
  target_link_libraries(${name} PRIVATE test_support GTest::gtest_main ${T_LINK})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                       PROPERTIES LABELS unit)
endfunction()

# One GoogleTest program per end-to-end table (*/*_cli_test.cpp under root),
# built for the machine that runs the tests and aimed at the programs in bin,
# started through launcher when it is not empty. Sets <out_var> to the names.
function(ternvale_cli_tests root bin suffix launcher windows out_var)
  file(GLOB sources CONFIGURE_DEPENDS ${root}/*/*_cli_test.cpp)
  add_library(cli_run STATIC ${root}/tests/cli_run.cpp ${root}/tests/test_files.cpp)
  target_include_directories(cli_run PUBLIC ${root}/tests)
  target_link_libraries(cli_run PUBLIC GTest::gtest)
  # The palshift table checks its pictures with stb_image, a decoder of its own.
  ternvale_require_header(STB_IMAGE_DIR stb/stb_image.h libstb-dev "the palshift table's picture checks")
  target_include_directories(cli_run SYSTEM PUBLIC ${STB_IMAGE_DIR})
  target_compile_definitions(cli_run PUBLIC
    CLI_BIN_DIR="${bin}" CLI_EXE_SUFFIX="${suffix}" CLI_LAUNCHER="${launcher}"
    CLI_WINDOWS=${windows} TERNVALE_TEST_DATA="${root}/tests/data"
    # Sanitizers reserve terabytes of address space: no cap then.
    CLI_MEMORY_CAP_MIB=$<IF:$<BOOL:${TERNVALE_SANITIZE}>,0,1024>)
  set(names)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TERNVALE_TEST_BIN_DIR})
    target_link_libraries(${name} PRIVATE cli_run GTest::gtest_main)
    list(APPEND names ${name})
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()
