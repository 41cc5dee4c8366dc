# Runs each program on the sample data in examples/; called by the demo target
# with BIN (the built programs), PROGRAMS (their names), EXAMPLES and OUT
# (where the results go).
file(MAKE_DIRECTORY ${OUT})

# Shows a command, runs it in OUT and stops the demo if it fails.
function(demo_run)
  string(REPLACE ";" " " shown "${ARGN}")
  message("\n$ ${shown}")
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${OUT} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "demo step failed with status ${status}")
  endif()
endfunction()

# Each program's part of the demo lives beside it.
get_filename_component(root ${EXAMPLES} DIRECTORY)
foreach(program ${PROGRAMS})
  include(${root}/${program}/demo.cmake)
endforeach()

message("\nThe demo's results are in ${OUT}")
