# The project's warnings, as a target that each of the project's own targets
# links: code from elsewhere built here (GoogleTest's sources in the Windows
# build) keeps its own flags.
#
#   target_link_libraries(llbmp PRIVATE ternvale_warnings)
option(TERNVALE_WERROR "Treat warnings as errors" OFF)
add_library(ternvale_warnings INTERFACE)
target_compile_options(ternvale_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                       -Wsign-conversion
                       $<$<BOOL:${TERNVALE_WERROR}>:-Werror>)
