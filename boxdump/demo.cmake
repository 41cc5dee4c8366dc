# boxdump's part of the demo: the sample box is extracted under the name it
# suggests, which an empty answer to the Save prompt accepts.
file(COPY ${EXAMPLES}/sample.pdb DESTINATION ${OUT})
file(REMOVE ${OUT}/route.txt)
file(WRITE ${OUT}/boxdump-answers.txt "\n")
message("\n$ ${BIN}/boxdump sample.pdb < boxdump-answers.txt")
execute_process(COMMAND ${BIN}/boxdump sample.pdb
                WORKING_DIRECTORY ${OUT}
                INPUT_FILE ${OUT}/boxdump-answers.txt
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS ${OUT}/route.txt)
  message(FATAL_ERROR "demo step failed: boxdump gave status ${status}")
endif()
file(READ ${OUT}/route.txt route LIMIT 120)
message("route.txt (the carried file) begins:\n${route}...")
