# install.cmake - install rules for the four programs and their manual pages,
# and the packages CPack builds from them: .deb and .tar.gz on Linux, .zip of
# the 32-bit .exe files with the pages as text on Windows.
#
#   cmake --workflow --preset release                     # the optimised build
#   cmake --install build-release --prefix /usr/local     # programs, man pages, docs
#   cd build-release && cpack                             # build-release/packages/ternvale*
#
# Everything here is the "ternvale" component; the packages hold that
# component alone, so the test libraries of a build are never packaged.
include(GNUInstallDirs)

set(ternvale_pages)
foreach(program palcount palshift xybake boxdump)
  if(TARGET ${program})
    list(APPEND ternvale_pages ${program})
  endif()
endforeach()

if(WIN32)
  # Flat: the .exe files at the top, the manual pages as text in man/, CR LF.
  set(ternvale_bin_dir .)
  set(ternvale_doc_dir .)
else()
  set(ternvale_bin_dir ${CMAKE_INSTALL_BINDIR})
  set(ternvale_doc_dir ${CMAKE_INSTALL_DOCDIR})
endif()

foreach(program ${ternvale_pages})
  install(TARGETS ${program} RUNTIME DESTINATION ${ternvale_bin_dir} COMPONENT ternvale)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/formats.md
        DESTINATION ${ternvale_doc_dir} COMPONENT ternvale OPTIONAL)

# The pages are rendered (Windows) or compressed (Linux) at build time with
# the build machine's groff or gzip; without them the pages go in as they are
# written, or, for Windows, not at all.
set(ternvale_page_files)
if(WIN32)
  find_program(TERNVALE_GROFF groff)
  if(TERNVALE_GROFF)
    foreach(page ${ternvale_pages})
      set(text ${CMAKE_BINARY_DIR}/man/${page}.txt)
      add_custom_command(OUTPUT ${text}
        COMMAND ${CMAKE_COMMAND} -DGROFF=${TERNVALE_GROFF} -DPAGE=${CMAKE_SOURCE_DIR}/docs/man/${page}.1
                -DOUT=${text} -P ${CMAKE_SOURCE_DIR}/docs/man_to_text.cmake
        DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/${page}.1 ${CMAKE_SOURCE_DIR}/docs/man_to_text.cmake
        VERBATIM)
      list(APPEND ternvale_page_files ${text})
    endforeach()
    install(FILES ${ternvale_page_files} DESTINATION man COMPONENT ternvale)
  else()
    message(STATUS "groff not found: the Windows package holds no manual pages")
  endif()
else()
  find_program(TERNVALE_GZIP gzip)
  foreach(page ${ternvale_pages})
    set(source ${CMAKE_SOURCE_DIR}/docs/man/${page}.1)
    if(TERNVALE_GZIP)
      set(packed ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
      add_custom_command(OUTPUT ${packed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${TERNVALE_GZIP} -9nc ${source} > ${packed}
        DEPENDS ${source})
      list(APPEND ternvale_page_files ${packed})
    else()
      list(APPEND ternvale_page_files ${source})
    endif()
  endforeach()
  install(FILES ${ternvale_page_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ternvale)
endif()
if(ternvale_page_files)
  add_custom_target(man_pages ALL DEPENDS ${ternvale_page_files})
endif()

# --- packages
set(CPACK_PACKAGE_NAME ternvale)
set(CPACK_PACKAGE_VENDOR "Ternvale")
set(CPACK_PACKAGE_CONTACT "Ternvale maintainers <maintainers@ternvale.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Map data tools: palette remapper, colour histogram, coordinate compiler, box extractor")
set(CPACK_PACKAGE_DESCRIPTION
    "palshift remaps the palette and pixels of indexed BMP images, palcount prints their colour \
distribution, xybake compiles a list of named places into a big-endian coordinate database, and \
boxdump recovers the file carried in a Palm OS file-stream database (.pdb).")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://ternvale.example/")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ternvale;/")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  find_program(TERNVALE_SHLIBDEPS dpkg-shlibdeps)
  if(TERNVALE_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")  # the C++ runtime is linked in
  endif()
endif()
include(CPack)
