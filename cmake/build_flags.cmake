# The compile and link flags of every build beside the warnings.
#
# The programs name their sources by the path in the project
# (bitmap/llbmp.cpp), never by the folders they were built in, so that an
# assertion's report reads the same from every build and a build's bytes do
# not depend on where it ran. The build folder is mapped last, as it may lie
# inside the source folder and the last match wins.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)

# The Linux release builds are hardened as Debian builds its packages: the
# flags that DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags gives on
# Debian 12 (stack protector, fortified calls, full RELRO with bind-now, a
# position-independent executable), with the optimisation of the build type.
# On the benchmark's workloads they cost nothing that shows: the same times
# within noise, instruction counts within 0.2%, and some 40,000 instructions
# more at start for bind-now. Not under the sanitizers, whose run-time checks
# take the stack protector's and the fortified calls' place.
if(NOT WIN32 AND NOT TERNVALE_SANITIZE)
  option(TERNVALE_HARDEN "Harden the release programs as Debian's packages are" ON)
endif()
if(TERNVALE_HARDEN AND NOT WIN32 AND NOT TERNVALE_SANITIZE)
  set(ternvale_release $<CONFIG:Release>)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options($<${ternvale_release}:-fstack-protector-strong>
                      $<${ternvale_release}:-Wformat> $<${ternvale_release}:-Werror=format-security>
                      $<${ternvale_release}:-Wdate-time>)
  # A level the caller chose (a distribution's own flags) stays.
  if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    add_compile_definitions($<${ternvale_release}:_FORTIFY_SOURCE=2>)
  endif()
  add_link_options($<${ternvale_release}:LINKER:-z,relro> $<${ternvale_release}:LINKER:-z,now>)
endif()

