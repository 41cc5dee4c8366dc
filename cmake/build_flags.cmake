# The compile and link flags of every build beside the warnings.
#
# The programs name their sources by the path in the project
# (bitmap/llbmp.cpp), never by the folders they were built in, so that an
# assertion's report reads the same from every build and a build's bytes do
# not depend on where it ran. The build folder is mapped last, as it may lie
# inside the source folder and the last match wins.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
