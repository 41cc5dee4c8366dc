# check_doc_for_install.cmake - the links of an installed text: each case is
# a text of the tree, its content, and what its installed copy must read,
# made by cmake/doc_for_install.cmake with the installed documents below.
#   cmake -DSCRIPT=cmake/doc_for_install.cmake -DWORK=/tmp/x -P docs/check_doc_for_install.cmake
set(links "README.md=README.md,docs/formats.md=formats.md,docs/map.png=map.png,examples=examples,docs/man/xybake.1=man/xybake.txt")

# case NAME PATH CONTENT EXPECTED [CRLF]
set(failed 0)
function(case name path content expected)
  file(WRITE ${WORK}/${name}.in "${content}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${WORK}/${name}.in -DPATH=${path} -DOUT=${WORK}/${name}.out
                          -DLINKS=${links} -DCRLF=${ARGN} -P ${SCRIPT}
                  RESULT_VARIABLE status)
  # Compared byte for byte: a text read by file(READ) loses its CRs.
  file(WRITE ${WORK}/${name}.expected "${expected}")
  file(READ ${WORK}/${name}.out made HEX)
  file(READ ${WORK}/${name}.expected wanted HEX)
  if(NOT status EQUAL 0 OR NOT made STREQUAL wanted)
    file(READ ${WORK}/${name}.out made)
    message("FAIL ${name}: status ${status}\n  made:     ${made}\n  expected: ${expected}")
    math(EXPR failed "${failed} + 1")
    set(failed ${failed} PARENT_SCOPE)
  endif()
endfunction()

case(installed_text README.md "see [formats](docs/formats.md)." "see [formats](formats.md).")
case(anchor_kept README.md "[box](docs/formats.md#box)" "[box](formats.md#box)")
case(from_a_folder docs/formats.md "[`examples/`](../examples)" "[`examples/`](examples)")
case(inside_a_folder README.md "[map](examples/map.bmp)" "[map](examples/map.bmp)")
case(picture README.md "| ![the map](docs/map.png) |" "| ![the map](map.png) |")
case(page_as_text README.md "[xybake(1)](docs/man/xybake.1)" "[xybake(1)](man/xybake.txt)")
case(not_installed README.md "the table of [`tests/t.cpp`](tests/t.cpp): ok" "the table of `tests/t.cpp`: ok")
case(name_prefix_only README.md "[x](docs/formats.md.orig) [y](examplesX)" "x y")
case(outside_the_tree docs/formats.md "[up](../../etc/passwd)" "up")
case(web_and_anchor README.md "[site](https://ternvale.example/) [bad](#bad-input)"
     "[site](https://ternvale.example/) [bad](#bad-input)")
case(no_link_in_brackets README.md "Save Box As... [route.txt]\n[ -f x ] (y)" "Save Box As... [route.txt]\n[ -f x ] (y)")
case(crlf README.md "a\nb\r\n\n[f](docs/formats.md)\n" "a\r\nb\r\n\r\n[f](formats.md)\r\n" ON)

if(failed)
  message(FATAL_ERROR "${failed} case(s) failed")
endif()
message("every case reads as installed")
