# doc_for_install.cmake - makes the installed copy of a text of the tree, so
# that every link it holds resolves where it is installed.
#
#   cmake -DIN=/src/docs/formats.md -DPATH=docs/formats.md -DOUT=doc/formats.md
#         -DLINKS=docs/formats.md=formats.md,examples=examples [-DCRLF=ON]
#         -P cmake/doc_for_install.cmake
#
# PATH is the text's place in the tree, LINKS the installed documents as
# "path in the tree=installed path" (relative to the installed text). A
# Markdown link to one of them, or to a file inside one, leads to it where it
# is installed; a link to anything else of the tree (a source, a test, the
# source of a manual page) becomes its plain text, as the package does not
# hold it. Web addresses and anchors stay. CRLF=ON gives CR LF line ends.

# The installed path of TARGET, a path in the tree, or "" for none.
function(installed_path target result)
  set(found "")
  string(REPLACE "," ";" links "${LINKS}")
  foreach(link IN LISTS links)
    string(FIND "${link}" "=" equals)
    string(SUBSTRING "${link}" 0 ${equals} from)
    math(EXPR equals "${equals} + 1")
    string(SUBSTRING "${link}" ${equals} -1 to)
    string(FIND "${target}/" "${from}/" at)
    if(at EQUAL 0)
      string(LENGTH "${from}" length)
      string(SUBSTRING "${target}" ${length} -1 inside)
      set(found "${to}${inside}")
    endif()
  endforeach()
  set(${result} "${found}" PARENT_SCOPE)
endfunction()

# The link as it reads installed: IMAGE is "!" for a picture.
function(installed_link image label target result)
  if(target MATCHES "^[a-z]+:" OR target MATCHES "^#")
    set(${result} "${image}[${label}](${target})" PARENT_SCOPE)
    return()
  endif()
  set(anchor "")
  if(target MATCHES "^([^#]*)(#.*)$")
    set(target "${CMAKE_MATCH_1}")
    set(anchor "${CMAKE_MATCH_2}")
  endif()
  get_filename_component(folder "${PATH}" DIRECTORY)
  cmake_path(SET in_tree NORMALIZE "${folder}/${target}")
  string(REGEX REPLACE "^/|/$" "" in_tree "${in_tree}")
  installed_path("${in_tree}" installed)
  if(installed STREQUAL "")
    set(${result} "${label}" PARENT_SCOPE)
  else()
    set(${result} "${image}[${label}](${installed}${anchor})" PARENT_SCOPE)
  endif()
endfunction()

file(READ "${IN}" text)
set(made "")
while(text MATCHES "(!?)\\[([^]\n]*)\\]\\(([^) \n]+)\\)")
  set(whole "${CMAKE_MATCH_0}")
  installed_link("${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}" link)
  string(FIND "${text}" "${whole}" at)
  string(LENGTH "${whole}" length)
  string(SUBSTRING "${text}" 0 ${at} before)
  math(EXPR after "${at} + ${length}")
  string(SUBSTRING "${text}" ${after} -1 text)
  string(APPEND made "${before}${link}")
endwhile()
string(APPEND made "${text}")

if(CRLF)
  string(REPLACE "\r\n" "\n" made "${made}")
  string(REPLACE "\n" "\r\n" made "${made}")
endif()
file(WRITE "${OUT}" "${made}")
