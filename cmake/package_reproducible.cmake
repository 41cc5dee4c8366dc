# package_reproducible.cmake - writes each package that cpack made again, so
# that it is the same bytes wherever, when and by whom it is built; run by
# cpack with the packages in CPACK_PACKAGE_FILES (CPACK_POST_BUILD_SCRIPTS,
# cmake/install.cmake).
#
# Every time in a package is SOURCE_DATE_EPOCH, which cmake/package_config.cmake
# sets to the last commit's time unless the caller did. CPack writes the
# .tar.gz and the .zip in the order of the staging folder, with the builder's
# user, umask and, in the .zip, time zone, and the members of the .deb with
# the builder's umask. Written again, every package is sorted, owned by root,
# with the permissions a umask of 022 gives and its times in UTC; the .deb by
# dpkg-deb, which does all that.

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "package_reproducible.cmake: SOURCE_DATE_EPOCH is not set")
endif()
set(epoch $ENV{SOURCE_DATE_EPOCH})

# A command that must succeed.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "package_reproducible.cmake: '${shown}' failed (${status})")
  endif()
endfunction()

# Unpacks the package into a fresh folder, RESULT, with the permissions of
# every file as a umask of 022 gives them, whatever the builder's.
function(unpack package result)
  set(work "${CPACK_TOPLEVEL_DIRECTORY}/reproducible")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  if(package MATCHES "\\.deb$")
    run(${TERNVALE_DPKG_DEB} --raw-extract "${package}" "${work}/deb")
  else()
    run(${CMAKE_COMMAND} -E chdir "${work}" ${CMAKE_COMMAND} -E tar xf "${package}")
  endif()
  run(chmod -R u+rw,go-w,go+rX "${work}")
  set(${result} "${work}" PARENT_SCOPE)
endfunction()

# The members of the folder TOP, TOP's name first, in byte order, relative to
# its parent.
function(sorted_members top result)
  get_filename_component(parent "${top}" DIRECTORY)
  file(GLOB_RECURSE members LIST_DIRECTORIES true RELATIVE "${parent}" "${top}/*")
  get_filename_component(name "${top}" NAME)
  list(SORT members)
  set(${result} "${name};${members}" PARENT_SCOPE)
endfunction()

# The .deb: dpkg-deb sorts the members, gives them to root and clamps their
# times to SOURCE_DATE_EPOCH.
function(rewrite_deb package)
  unpack("${package}" work)
  # A cross build's dependencies come from the cross libraries' shlibs, which
  # name their machine (libc6:arm64); its own package names them plainly.
  if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    file(READ "${work}/deb/DEBIAN/control" control)
    string(REGEX REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}([ ,\n])" "\\1" control "${control}")
    file(WRITE "${work}/deb/DEBIAN/control" "${control}")
  endif()
  file(REMOVE "${package}")
  run(${TERNVALE_DPKG_DEB} --root-owner-group -Zgzip -z9 --build "${work}/deb" "${package}"
      OUTPUT_QUIET)
  file(REMOVE_RECURSE "${work}")
endfunction()

# The .tar.gz or the .zip, whose one top folder holds everything.
function(rewrite_archive archive)
  unpack("${archive}" work)
  file(GLOB top LIST_DIRECTORIES true "${work}/*")
  list(LENGTH top count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "package_reproducible.cmake: ${archive} has ${count} top folders, not one")
  endif()
  sorted_members("${top}" members)
  string(REPLACE ";" "\n" listing "${members}")
  file(WRITE "${work}.list" "${listing}\n")
  list(TRANSFORM members PREPEND "${work}/" OUTPUT_VARIABLE paths)
  run(touch --no-dereference -d "@${epoch}" ${paths})
  file(REMOVE "${archive}")
  if(archive MATCHES "\\.zip$")
    find_program(TERNVALE_ZIP zip)
    if(NOT TERNVALE_ZIP)
      message(FATAL_ERROR "zip not found, needed to write ${archive} (apt-get install zip)")
    endif()
    # -X leaves out the owner and the extra times; DOS times are local: UTC.
    set(ENV{TZ} UTC0)
    run(${CMAKE_COMMAND} -E chdir "${work}" ${TERNVALE_ZIP} -X -D -q -9 "${archive}" -@
        INPUT_FILE "${work}.list")
  else()
    run(${CMAKE_COMMAND} -E chdir "${work}"
        tar --create --format=gnu --no-recursion --owner=root:0 --group=root:0
            --mtime=@${epoch} --files-from=${work}.list --file=${work}.tar)
    run(gzip -9n "${work}.tar")
    file(RENAME "${work}.tar.gz" "${archive}")
  endif()
  file(REMOVE_RECURSE "${work}" "${work}.list")
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    find_program(TERNVALE_DPKG_DEB dpkg-deb)
    if(TERNVALE_DPKG_DEB)
      rewrite_deb("${package}")
    else()
      message(WARNING "dpkg-deb not found: the members of ${package} have the builder's umask")
    endif()
  elseif(package MATCHES "\\.(tar\\.gz|zip)$")
    rewrite_archive("${package}")
  endif()
endforeach()
