# package_config.cmake - read by cpack once for each package it makes
# (CPACK_PROJECT_CONFIG_FILE, set in cmake/install.cmake).
# The .deb holds the "deb" component too: Debian's copyright file and
# changelog.gz. The archives are unpacked anywhere, so their manual pages
# name formats.md by its path inside them (cmake/install_pages.cmake).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_TERNVALE_DEB_PROJECTS}")
  unset(ENV{TERNVALE_RELOCATABLE})
else()
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_TERNVALE_PROJECTS}")
  set(ENV{TERNVALE_RELOCATABLE} 1)
endif()

# Every time in the packages: SOURCE_DATE_EPOCH as the caller gives it, or the
# time of the last commit (cmake/package_reproducible.cmake).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_TERNVALE_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_VARIABLE why ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no last commit of ${CPACK_TERNVALE_SOURCE_DIR} to take the packages' "
                        "time from (${why}): set SOURCE_DATE_EPOCH (seconds since 1970)")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
