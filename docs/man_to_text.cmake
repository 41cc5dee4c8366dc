# man_to_text.cmake - renders one manual page as plain text with CR LF line
# ends, for the Windows package. FORMATS, if given, says where formats.md is
# installed: it replaces the page's ".ds formats" line, which names the source
# tree.
#   cmake -DGROFF=/usr/bin/groff -DPAGE=docs/man/palcount.1 -DOUT=palcount.txt
#         [-DFORMATS="formats.md beside the programs"] -P man_to_text.cmake
file(READ ${PAGE} page)
string(REGEX MATCH "\n\\.ds formats [^\n]*" line "${page}")
if(line AND DEFINED FORMATS)
  string(REPLACE "${line}" "\n.ds formats ${FORMATS}" page "${page}")
endif()
file(WRITE ${OUT}.man "${page}")
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${OUT}.man
                OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff failed on ${PAGE}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
