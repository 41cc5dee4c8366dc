// micro_support.h - the scratch folder of a micro-benchmark program.
//
// Inputs are written once per process into a private folder under the
// system's temporary directory, which is removed when the program ends.
//
//   static const std::string path = scratch_file("map8.bmp", [](const std::string& p) {
//     return write_map_bmp(p, 2048, 2048, 8);
//   });
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("ternvale-micro-" + std::to_string(getpid()));
    std::filesystem::create_directories(p);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_folder(), ignored);
    });
    return p;
  }();
  return folder;
}

// The path of a scratch file, written by make(path) on first use; a file
// that cannot be made ends the program.
template <class Make>
std::string scratch_file(const char* name, Make make) {
  std::string path = (scratch_folder() / name).string();
  if (!make(path)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  return path;
}
