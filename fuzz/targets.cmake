# The fuzz targets: for each, the libraries it drives (with the fatal that
# throws, for the readers that end a run) and the folders (relative
# to the project root) whose files seed its corpus. The crashers of a target
# live in fuzz/crashers/<name without the fuzz_ prefix>.
set(fuzz_targets fuzz_llbmp_load fuzz_mapping fuzz_coord_list fuzz_box)

set(fuzz_llbmp_load_links llbmp)
set(fuzz_llbmp_load_seeds tests/data/bmpsuite examples)

set(fuzz_mapping_links palshift_core fatal_throw)
set(fuzz_mapping_seeds fuzz/seeds/mapping)

set(fuzz_coord_list_links xybake_core fatal_throw)
set(fuzz_coord_list_seeds tests/data/xybake examples fuzz/seeds/coord_list)

set(fuzz_box_links boxdump_core)
set(fuzz_box_seeds tests/data/boxdump examples fuzz/seeds/box)

# The files of a target's crashers and seeds, for the replay test.
function(fuzz_replay_inputs target out_var)
  string(REGEX REPLACE "^fuzz_" "" short ${target})
  set(globs ${CMAKE_SOURCE_DIR}/fuzz/crashers/${short}/*)
  foreach(dir ${${target}_seeds})
    list(APPEND globs ${CMAKE_SOURCE_DIR}/${dir}/*)
  endforeach()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${globs})
  list(FILTER files EXCLUDE REGEX "/(README[^/]*|\\.gitkeep)$")
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()
