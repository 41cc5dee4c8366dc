# man_to_text.cmake - renders one manual page as plain text with CR LF line
# ends, for the Windows package. FORMATS and EXAMPLES, if given, say where
# formats.md and the sample data are installed: they replace the page's
# ".ds formats" and ".ds examples" lines, which name the source tree.
#   cmake -DGROFF=/usr/bin/groff -DPAGE=docs/man/palcount.1 -DOUT=palcount.txt
#         [-DFORMATS="formats.md beside the programs"]
#         [-DEXAMPLES="examples beside the programs"] -P man_to_text.cmake
file(READ ${PAGE} page)
foreach(name formats examples)
  string(TOUPPER ${name} value)
  string(REGEX MATCH "\n\\.ds ${name} [^\n]*" line "${page}")
  if(line AND DEFINED ${value})
    string(REPLACE "${line}" "\n.ds ${name} ${${value}}" page "${page}")
  endif()
endforeach()
file(WRITE ${OUT}.man "${page}")
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${OUT}.man
                OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff failed on ${PAGE}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
