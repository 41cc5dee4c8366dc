# install.cmake - install rules for the four programs, their manual pages, the
# documents and the bash completion, and the packages CPack builds from them:
# .deb and .tar.gz on Linux, .zip of the 32-bit .exe files with the pages as
# text on Windows.
#
#   cmake --workflow --preset release                     # the optimised build
#   cmake --install build-release --prefix /usr/local     # programs, man pages, docs
#   cd build-release && cpack                             # build-release/packages/ternvale*
#
# Everything here is the "ternvale" component, but for Debian's own files
# (the "deb" component, in the .deb alone); the packages hold these
# components alone, so the test libraries of a build are never packaged.
include(GNUInstallDirs)

if(WIN32)
  # Flat: the .exe files and the documents at the top, the manual pages as
  # text in man/; every text with CR LF line ends, for Notepad.
  set(ternvale_bin_dir .)
  set(ternvale_doc_dir .)
  set(ternvale_crlf ON)
else()
  set(ternvale_bin_dir ${CMAKE_INSTALL_BINDIR})
  set(ternvale_doc_dir ${CMAKE_INSTALL_DOCDIR})
  set(ternvale_crlf OFF)
endif()

install(TARGETS ${TERNVALE_PROGRAMS} RUNTIME DESTINATION ${ternvale_bin_dir} COMPONENT ternvale)
# A stripped program (the packages' or cmake --install --strip) carries no
# .comment either, the compilers' versions, as in Debian's packages.
if(NOT WIN32 AND CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program ${TERNVALE_PROGRAMS})
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ternvale_bin_dir}/\${program}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()"
    COMPONENT ternvale)
endif()

# --- documents, beside each other in the doc folder: the texts below, each
# as "path in the tree=installed name", the pictures and the sample data.
# The installed README.md is the user's guide (on Windows the Windows guide,
# with the user's guide beside it); the README of the tree, which is for
# those who build the suite, is not installed. Links between the documents
# lead to their installed names; a link of a text to anything else of the
# tree becomes plain text there (cmake/doc_for_install.cmake).
file(GLOB ternvale_pictures RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/docs/*.png)
if(WIN32)
  set(ternvale_texts docs/windows.md=README.md docs/guide.md=guide.md)
else()
  set(ternvale_texts docs/guide.md=README.md)
endif()
list(APPEND ternvale_texts LICENSE=LICENSE docs/formats.md=formats.md)
set(ternvale_doc_links examples=examples ${ternvale_texts})
foreach(picture ${ternvale_pictures})
  get_filename_component(name ${picture} NAME)
  list(APPEND ternvale_doc_links ${picture}=${name})
endforeach()
if(WIN32)
  foreach(page ${TERNVALE_PROGRAMS})
    list(APPEND ternvale_doc_links docs/man/${page}.1=man/${page}.txt)
  endforeach()
endif()
string(JOIN "," ternvale_doc_links ${ternvale_doc_links})

set(ternvale_doc_files)
foreach(text ${ternvale_texts})
  string(REPLACE "=" ";" text ${text})
  list(GET text 0 doc)
  list(GET text 1 name)
  set(made ${CMAKE_BINARY_DIR}/doc/${name})
  add_custom_command(OUTPUT ${made}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/${doc} -DPATH=${doc} -DOUT=${made}
            -DLINKS=${ternvale_doc_links} -DCRLF=${ternvale_crlf}
            -P ${CMAKE_SOURCE_DIR}/cmake/doc_for_install.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/${doc} ${CMAKE_SOURCE_DIR}/cmake/doc_for_install.cmake
    VERBATIM)
  list(APPEND ternvale_doc_files ${made})
endforeach()
add_custom_target(installed_docs ALL DEPENDS ${ternvale_doc_files})
install(FILES ${ternvale_doc_files} ${ternvale_pictures} DESTINATION ${ternvale_doc_dir} COMPONENT ternvale)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples DESTINATION ${ternvale_doc_dir} COMPONENT ternvale)

# --- bash completion, under each program's name where bash-completion loads
# it on first use (one script completes the four).
if(NOT WIN32)
  foreach(program ${TERNVALE_PROGRAMS})
    install(FILES ${CMAKE_SOURCE_DIR}/docs/completion.bash
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME ${program} COMPONENT ternvale)
  endforeach()
endif()

# --- manual pages: rendered as text at build time (Windows, with the build
# machine's groff; without it the package holds none), or installed by
# cmake/install_pages.cmake, which names the installed formats.md and
# examples in them and compresses them with gzip where there is one.
if(WIN32)
  find_program(TERNVALE_GROFF groff)
  if(TERNVALE_GROFF)
    set(ternvale_page_files)
    foreach(page ${TERNVALE_PROGRAMS})
      set(text ${CMAKE_BINARY_DIR}/man/${page}.txt)
      add_custom_command(OUTPUT ${text}
        COMMAND ${CMAKE_COMMAND} -DGROFF=${TERNVALE_GROFF} -DPAGE=${CMAKE_SOURCE_DIR}/docs/man/${page}.1
                "-DFORMATS=\\%formats.md beside the programs"
                "-DEXAMPLES=\\%examples beside the programs"
                -DOUT=${text} -P ${CMAKE_SOURCE_DIR}/docs/man_to_text.cmake
        DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/${page}.1 ${CMAKE_SOURCE_DIR}/docs/man_to_text.cmake
        VERBATIM)
      list(APPEND ternvale_page_files ${text})
    endforeach()
    add_custom_target(man_pages ALL DEPENDS ${ternvale_page_files})
    install(FILES ${ternvale_page_files} DESTINATION man COMPONENT ternvale)
  else()
    message(STATUS "groff not found: the Windows package holds no manual pages")
  endif()
else()
  find_program(TERNVALE_GZIP gzip)
  set(ternvale_page_sources)
  foreach(page ${TERNVALE_PROGRAMS})
    list(APPEND ternvale_page_sources ${CMAKE_SOURCE_DIR}/docs/man/${page}.1)
  endforeach()
  install(CODE "
    set(TERNVALE_PAGES \"${ternvale_page_sources}\")
    set(TERNVALE_MAN_DIR \"${CMAKE_INSTALL_MANDIR}/man1\")
    set(TERNVALE_DOC_DIR \"${ternvale_doc_dir}\")
    set(TERNVALE_WORK_DIR \"${CMAKE_BINARY_DIR}/man\")
    set(TERNVALE_GZIP \"${TERNVALE_GZIP}\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/install_pages.cmake\")"
    COMPONENT ternvale)
endif()

# --- packages
set(CPACK_PACKAGE_NAME ternvale)
set(CPACK_PACKAGE_VENDOR "Ternvale")
set(CPACK_PACKAGE_CONTACT "Ternvale maintainers <maintainers@ternvale.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Map data tools: BMP palettes, coordinate databases and Palm OS boxes")
set(CPACK_PACKAGE_DESCRIPTION "\
palshift remaps the palette and pixels of indexed BMP images of 4 or 8 bits,
palcount prints their colour distribution, xybake compiles a list of named
places into a big-endian coordinate database, and boxdump recovers the file
carried in a Palm OS file-stream database (.pdb).

Four small, independent command-line programs that need no configuration and
share data only through the files handed from one to the next.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://ternvale.example/")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
# Every package holds the "ternvale" component; the .deb adds "deb"
# (cmake/package_config.cmake chooses, once for each package).
set(CPACK_TERNVALE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ternvale;/")
set(CPACK_TERNVALE_DEB_PROJECTS "${CPACK_TERNVALE_PROJECTS};${CMAKE_BINARY_DIR};${PROJECT_NAME};deb;/")
set(CPACK_INSTALL_CMAKE_PROJECTS ${CPACK_TERNVALE_PROJECTS})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/package_config.cmake)
# The same bytes from every build of a commit (cmake/package_reproducible.cmake).
set(CPACK_TERNVALE_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/package_reproducible.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  if(CMAKE_CROSSCOMPILING)
    # The packages of another machine, named after it; dpkg-shlibdeps finds
    # the libraries the programs need in the cross compiler's folder.
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TERNVALE_DEB_ARCH})
    set(CPACK_SYSTEM_NAME Linux-${TERNVALE_DEB_ARCH})
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${TERNVALE_QEMU_SYSROOT}/lib)
  endif()
  find_program(TERNVALE_SHLIBDEPS dpkg-shlibdeps)
  if(TERNVALE_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")  # the C++ runtime is linked in
  endif()

  # Debian's copyright file, machine-readable, with the holders and the text
  # of LICENSE (Expat is Debian's name of the MIT licence), and its
  # changelog.gz, from CHANGELOG (kept in Debian's format): the "deb"
  # component, left out of a plain cmake --install.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
  if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]*)\n(.*)$")
    message(FATAL_ERROR "LICENSE has no line \"Copyright (c) ...\" to take the holders from")
  endif()
  set(holders ${CMAKE_MATCH_1})
  string(STRIP "${CMAKE_MATCH_2}" licence)
  string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REPLACE "\n" "\n " licence "${licence}")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/doc/deb/copyright @ONLY CONTENT "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}
Source: ${CPACK_PACKAGE_HOMEPAGE_URL}

Files: *
Copyright: ${holders}
License: Expat
 ${licence}
")
  install(FILES ${CMAKE_BINARY_DIR}/doc/deb/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
  # What lintian would have changed that stays, each with its reason.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/doc/deb/lintian-overrides @ONLY CONTENT "\
# --pallette is palshift's option as its users know and script it, spelled so on purpose.
@CPACK_PACKAGE_NAME@: spelling-error-in-binary pallette palette [usr/bin/palshift]
@CPACK_PACKAGE_NAME@: typo-in-manual-page pallette palette [usr/share/man/man1/palshift.1.gz:*]
")
  install(FILES ${CMAKE_BINARY_DIR}/doc/deb/lintian-overrides RENAME ${CPACK_PACKAGE_NAME}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT deb EXCLUDE_FROM_ALL)
  if(TERNVALE_GZIP)
    set(changelog ${CMAKE_BINARY_DIR}/doc/deb/changelog.gz)
    add_custom_command(OUTPUT ${changelog}
      COMMAND ${TERNVALE_GZIP} -9nc ${CMAKE_SOURCE_DIR}/CHANGELOG > ${changelog}
      DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG)
    add_custom_target(debian_changelog ALL DEPENDS ${changelog})
    install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
  endif()
endif()
include(CPack)
