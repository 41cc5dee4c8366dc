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
