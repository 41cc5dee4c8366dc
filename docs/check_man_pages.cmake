# check_man_pages.cmake - renders every manual page in PAGES with all of groff's
# warnings on, and through man, and fails on any warning.
#   cmake -DPAGES=docs/man [-DGROFF=/usr/bin/groff -DMAN=/usr/bin/man] -P docs/check_man_pages.cmake
find_program(GROFF groff)
find_program(MAN man)
if(NOT GROFF OR NOT MAN)
  message(FATAL_ERROR "groff or man not found, needed to check the pages (apt-get install groff-base man-db)")
endif()

file(GLOB pages ${PAGES}/*.1)
if(NOT pages)
  message(FATAL_ERROR "no manual pages in ${PAGES}")
endif()

# Runs one renderer; any text on standard error is a warning.
function(check_render page)
  execute_process(COMMAND ${ARGN} OUTPUT_QUIET ERROR_VARIABLE warnings RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message("${page}: ${ARGV1} ... gave status ${status}\n${warnings}")
    set(failed ${failed} ${page} PARENT_SCOPE)
  endif()
endfunction()

set(failed)
foreach(page ${pages})
  check_render(${page} ${GROFF} -ww -z -man -Tutf8 ${page})
  check_render(${page} ${MAN} --warnings -l ${page})
endforeach()
if(failed)
  message(FATAL_ERROR "manual pages with warnings: ${failed}")
endif()
list(LENGTH pages count)
message("${count} manual pages render without warnings")
