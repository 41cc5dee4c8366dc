# What the tests and the benchmark take from the build machine, each named
# with the Debian package that brings it: a missing one stops the configure,
# so that no test or measurement is ever left out in silence.
#
#   ternvale_require_program(TERNVALE_GROFF groff groff-base "the manual page test")
#   ternvale_require_header(STB_IMAGE_DIR stb/stb_image.h libstb-dev "the peer check")

function(ternvale_require_program var program package purpose)
  find_program(${var} ${program})
  if(NOT ${var})
    message(FATAL_ERROR "${program} not found, needed for ${purpose} (apt-get install ${package})")
  endif()
endfunction()

# Looked up on the build machine, also in a cross build: the tests that
# include the header are built for it.
function(ternvale_require_header var header package purpose)
  find_path(${var} ${header} NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${var})
    message(FATAL_ERROR "${header} not found, needed for ${purpose} (apt-get install ${package})")
  endif()
endfunction()
