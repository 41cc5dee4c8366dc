# install_pages.cmake - installs the manual pages; run by the install step,
# which alone knows the prefix (cmake --install --prefix, /usr in the .deb).
# Each page names formats.md and the sample data where they are installed:
# the ".ds formats" and ".ds examples" lines of the page's source, which name
# the source tree, are replaced. An archive that CPack makes
# (TERNVALE_RELOCATABLE set, cmake/package_config.cmake) is unpacked anywhere,
# so its pages name the paths inside it.
#
# Set by install.cmake before this runs: TERNVALE_PAGES (the sources),
# TERNVALE_MAN_DIR and TERNVALE_DOC_DIR (relative to the prefix, or absolute),
# TERNVALE_WORK_DIR (a folder of the build) and TERNVALE_GZIP (or empty, to
# install the pages uncompressed).

# The path of DIR, relative to the prefix or absolute, under the prefix.
function(under_prefix dir result)
  if(IS_ABSOLUTE "${dir}")
    set(${result} "${dir}" PARENT_SCOPE)
  else()
    set(${result} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

if(DEFINED ENV{TERNVALE_RELOCATABLE})
  set(doc_dir "${TERNVALE_DOC_DIR}")
  set(where " of the unpacked archive")
else()
  under_prefix("${TERNVALE_DOC_DIR}" doc_dir)
  string(REGEX REPLACE "//+" "/" doc_dir "${doc_dir}")
  set(where "")
endif()
set(formats "\\fI\\%${doc_dir}/formats.md\\fP${where}")
set(examples "\\fI\\%${doc_dir}/examples/\\fP${where}")

# The page's ".ds NAME" line, if it has one, made to define VALUE.
function(define_string page_var name value)
  string(REGEX MATCH "\n\\.ds ${name} [^\n]*" line "${${page_var}}")
  if(line)
    string(REPLACE "${line}" "\n.ds ${name} ${value}" page "${${page_var}}")
    set(${page_var} "${page}" PARENT_SCOPE)
  endif()
endfunction()

under_prefix("${TERNVALE_MAN_DIR}" man_dir)
file(MAKE_DIRECTORY "${TERNVALE_WORK_DIR}")
foreach(source IN LISTS TERNVALE_PAGES)
  get_filename_component(name "${source}" NAME)
  file(READ "${source}" page)
  define_string(page formats "${formats}")
  define_string(page examples "${examples}")
  set(made "${TERNVALE_WORK_DIR}/${name}")
  file(WRITE "${made}" "${page}")
  if(TERNVALE_GZIP)
    execute_process(COMMAND "${TERNVALE_GZIP}" -9nf "${made}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${made}")
    endif()
    set(made "${made}.gz")
  endif()
  file(INSTALL "${made}" DESTINATION "${man_dir}")
endforeach()
