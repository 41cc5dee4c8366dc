// fuzz_support.h - what the fuzz targets share: per-process temporary files
// and the check that turns a broken invariant into a finding.
//
// The readers under test take paths or open streams, so each target writes
// its input to a file of its own first (the process id keeps parallel jobs
// apart), exactly as a program would meet the file; the file reads and
// writes are the tests' own (testing/test_files.h).
//
//   static const std::string in = fuzz_temp_path("box_in");
//   if (!write_file(in, std::string(reinterpret_cast<const char*>(data), size))) return 0;
//   fuzz_check(out.size() <= size, "more output than input");
//
// A failed check prints its text on standard error and aborts: libFuzzer
// keeps the input as a crash, and the replay program fails its test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <process.h>
#define fuzz_pid _getpid
#else
#include <unistd.h>
#define fuzz_pid getpid
#endif

// A path in the system's temporary folder, unique to this process and tag.
inline std::string fuzz_temp_path(const char* tag) {
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  return (dir / ("ternvale_" + std::string(tag) + "_" + std::to_string(fuzz_pid()))).string();
}

inline void fuzz_check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

inline uint32_t fuzz_be32(const std::string& bytes, size_t at) {
  auto byte = [&](size_t i) { return uint32_t(uint8_t(bytes[at + i])); };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}
