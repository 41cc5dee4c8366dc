# man_to_text.cmake - renders one manual page as plain text with CR LF line
# ends, for the Windows package.
#   cmake -DGROFF=/usr/bin/groff -DPAGE=docs/man/palcount.1 -DOUT=palcount.txt -P man_to_text.cmake
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE}
                OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff failed on ${PAGE}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
